/*
 * Checks the last stage of the DXtrade path, where decoded messages become broker events or change
 * an AppState. The golden tests run recorded frames through the framer, the decoder and
 * into_broker_events, and compare the resulting events as JSON. The other tests build messages by
 * hand to pin single rules: how ids become text, how many events a message gives, what is reported
 * for unknown types, and which messages leave the state alone.
 */
#include "dxtrade/events.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "dxtrade/atmosphere_framer.hpp"
#include "event_json.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string fixture_path(const std::string& name, const char* suffix) {
    return std::string(QUENDA_SOURCE_DIR) + "/tests/fixtures/dxtrade/atmosphere/" + name + suffix;
}

// Golden files: the WebSocket text messages of <name>.frames.txt (one per line) give, through
// framing, decoding and event mapping, the events of <name>.events.json.
class GoldenEvents : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenEvents, FramesGiveTheExpectedEvents) {
    test::CapturedDiagnostics capture(false);
    std::ifstream frames(fixture_path(GetParam(), ".frames.txt"));
    std::ifstream expected_file(fixture_path(GetParam(), ".events.json"));
    ASSERT_TRUE(frames && expected_file) << GetParam();
    // One framer serves the whole file, so whatever it carries over from one frame is there for
    // the next.
    AtmosphereFramer framer;
    json events = json::array();
    for (std::string text; std::getline(frames, text);) {
        for (DxTradeMessage& message : framer.feed(text).messages) {
            // A message may give several events or none. They are appended in order, and the final
            // comparison of JSON arrays is sensitive to that order.
            for (const BrokerEvent& event : into_broker_events(std::move(message))) {
                events.push_back(testing::event_json(event));
            }
        }
    }
    const json expected = json::parse(expected_file);
    EXPECT_EQ(events, expected) << events.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenEvents,
                         ::testing::Values("all_types", "handshake_then_snapshot",
                                           "order_with_bar_and_astral"));

TEST(IntoNormalized, IdBecomesItsText) {
    // An id may be any JSON value here, while the normalized account holds text: null becomes
    // empty and an object its compact JSON.
    const std::vector<std::pair<json, std::string>> cases = {
        {7, "7"}, {"A-1", "A-1"}, {nullptr, ""}, {json{{"n", 1}}, "{\"n\":1}"}};
    for (const auto& [id, text] : cases) {
        const Account account =
            into_normalized(DxTradeAccount{id, "C", false, "CASH", std::nullopt, "USD"});
        EXPECT_EQ(account, (Account{text, "C", false, "CASH", std::nullopt, "USD"}));
    }
}

TEST(IntoBrokerEvents, AccountsKeepOrderAndAbsentCurrent) {
    const auto events = into_broker_events(message::Accounts{
        {DxTradeAccount{7, {}, {}, {}, {}, {}}, DxTradeAccount{"A-1", {}, {}, {}, {}, {}}},
        std::nullopt});
    ASSERT_EQ(events.size(), 1u);
    const auto& accounts = std::get<event::Accounts>(events[0]);
    EXPECT_EQ(accounts.accounts[0].id, "7");
    EXPECT_EQ(accounts.accounts[1].id, "A-1");
    EXPECT_FALSE(accounts.current);
}

TEST(IntoBrokerEvents, OnePriceUpdatePerQuoteAndNoneForSummary) {
    const std::vector<PriceQuote> quotes = {
        {"A", {}, {}, 1.0, 1}, {"B", {}, {}, 2.0, 2}, {"C", {}, {}, 3.0, 3}};
    // A trade message is split into one event per quote, in list order, so an empty quote message
    // gives no event.
    EXPECT_THAT(into_broker_events(message::Trade{quotes}),
                ElementsAre(BrokerEvent(event::PriceUpdate{quotes[0]}),
                            BrokerEvent(event::PriceUpdate{quotes[1]}),
                            BrokerEvent(event::PriceUpdate{quotes[2]})));
    EXPECT_THAT(into_broker_events(message::Summary{}), IsEmpty());
    EXPECT_THAT(into_broker_events(message::Quote{}), IsEmpty());

    // The same message applied to a state is stored by symbol, so "B" can be looked up and has its
    // own last price.
    AppState state;
    apply_message(state, message::Trade{quotes});
    EXPECT_EQ(state.quotes().size(), 3u);
    ASSERT_NE(state.quote("B"), nullptr);
    EXPECT_EQ(state.quote("B")->last, 2.0);
}

TEST(IntoBrokerEvents, UnknownIsReportedWithItsBodyCut) {
    test::CapturedDiagnostics capture(true);
    json body = json::array();
    // 100 four-digit numbers with commas and brackets make 501 characters, well past the 200 that
    // the report keeps of the body.
    for (int i = 0; i < 100; ++i) {
        body.push_back(1000 + i);
    }
    EXPECT_THAT(into_broker_events(message::Unknown{"MESSAGE", body}), IsEmpty());
    EXPECT_THAT(capture.lines(), ElementsAre("[ws] Unhandled message type=MESSAGE body=" +
                                             body.dump().substr(0, 200)));
}

TEST(ApplyMessage, UnknownAndSummaryLeaveTheStateAlone) {
    test::CapturedDiagnostics capture(false);
    AppState state;
    apply_message(state, message::Accounts{{DxTradeAccount{"A", {}, {}, {}, {}, {}}},
                                           DxTradeAccount{"A", {}, {}, {}, {}, {}}});
    // The body names another current account, "B", so a state that looked inside unknown messages
    // would no longer say "A".
    apply_message(state, message::Unknown{"ACCOUNTS_V2", json{{"currentAccount", "B"}}});
    apply_message(state, message::Summary{});
    EXPECT_EQ(state.current_account_id(), "A");
    EXPECT_EQ(state.accounts().size(), 1u);
    EXPECT_TRUE(state.quotes().empty());
}

}  // namespace
}  // namespace quenda::dxtrade
