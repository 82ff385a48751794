/*
 * Covers the decoding of market data and short-locate bodies from parsed JSON into typed values.
 * Quote and trade bodies both end up as PriceQuote entries, while a summary body is checked but
 * yields none. Short-locate updates take two steps, decoding the body and then converting it to a
 * request with a supplied current time; short_locate_update_message runs both and writes
 * diagnostic lines on the way. Records may arrive as objects or as arrays whose values are matched
 * by position.
 */
#include "dxtrade/market_data.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Default construction leaves the optional empty, so expected quotes can show a missing price,
// which differs from a price of 0.
constexpr std::optional<double> kNoPrice;

TEST(QuoteBody, MapsElementsWithASymbol) {
    // The integer bid 5 is read as 5.0. The element without a symbol is skipped without failing
    // the body. The array element is read by position as symbol, bid, ask, so its null means no
    // bid and the values after 2.5 are absent.
    const auto quote = decode_quote_body(json::parse(
        R"([{"symbol":"EURUSD","bid":5,"ask":1.08546,"markPrice":1.08542,"date":1718000102345},)"
        R"({"bid":1.0},["AAPL",null,2.5]])"));
    ASSERT_TRUE(quote) << quote.error().text();
    EXPECT_THAT(quote->quotes,
                ElementsAre(PriceQuote{"EURUSD", 5.0, 1.08546, 1.08542, 1718000102345},
                            PriceQuote{"AAPL", kNoPrice, 2.5, kNoPrice, std::nullopt}));
    EXPECT_THAT(decode_quote_body(json::array())->quotes, IsEmpty());
}

TEST(TradeBody, GivesLastAndTimeOnly) {
    // The last price lands in the same slot that markPrice fills for quotes, and bid and ask stay
    // empty. Volume, quantity and direction are not carried over, and the entry without a symbol
    // is skipped.
    const auto trade = decode_trade_body(json::parse(
        R"([{"symbol":"AAPL","last":101.25,"volume":10,"quantity":3,"time":1700000000000,)"
        R"("lastDirection":1},{"last":1}])"));
    ASSERT_TRUE(trade) << trade.error().text();
    EXPECT_THAT(trade->quotes,
                ElementsAre(PriceQuote{"AAPL", kNoPrice, kNoPrice, 101.25, 1700000000000}));
}

TEST(SummaryBody, DecodesButCarriesNoQuotes) {
    const auto summary = decode_summary_body(
        json::parse(R"([{"symbol":"AAPL","dayHigh":213.1,"openInterest":5,"quantity":1}])"));
    ASSERT_TRUE(summary);
    EXPECT_THAT(summary->quotes, IsEmpty());
}

// One rejected body: a label for the failure output, the JSON text, and the text the error must
// contain.
struct BadBody {
    const char* what;
    std::string body;
    std::string failure;  ///< part of the failure text
};

TEST(MarketDataBodies, WrongTypesFailTheWholeBody) {
    // A single bad element rejects everything: in the fractional date row element 0 is valid, yet
    // the body fails on element 1, and the path [1].date says where. Numbers in text form are not
    // converted.
    const std::vector<BadBody> quotes = {
        {"object body", R"({"symbol":"A"})", "invalid type: map, expected a sequence"},
        {"fractional date", R"([{"symbol":"A"},{"symbol":"B","date":1.5}])",
         "invalid type: floating point `1.5`, expected i64 at `[1].date`"},
        {"text price", R"([{"symbol":"A","bid":"1.0"}])", "expected f64 at `[0].bid`"},
        {"numeric symbol", R"([{"symbol":1}])", "expected a string at `[0].symbol`"},
        {"too long array record", R"([["A",1,2,3,4,5]])", "invalid length 6"},
        {"duplicate member", R"([{"symbol":"A","symbol":"B"}])", "duplicate field"},
    };
    for (const BadBody& c : quotes) {
        // The duplicate member has to be caught while parsing, because json::parse accepts it and
        // the decoder would then see only one symbol. The other rows parse, so they go on to the
        // decoder.
        auto parsed = json_kinds::parse(c.body);
        if (!parsed) {  // duplicates never reach a document
            EXPECT_THAT(parsed.error().text(), HasSubstr(c.failure)) << c.what;
            continue;
        }
        const auto quote = decode_quote_body(*parsed);
        ASSERT_FALSE(quote) << c.what;
        EXPECT_THAT(quote.error().text(), HasSubstr(c.failure)) << c.what;
    }
    EXPECT_FALSE(decode_trade_body(json::parse(R"([{"symbol":"A","volume":2.5}])")));
    EXPECT_FALSE(decode_summary_body(json::parse(R"({"symbol":"A"})")));
    // The parser stores 1e3 as floating point, so it is refused for an integer field although its
    // value is whole.
    EXPECT_FALSE(decode_summary_body(json::parse(R"([{"openInterest":1e3}])")));
}

TEST(ShortLocateDestinationsBody, ListDefaultsToEmptyButNullFails) {
    // A missing list means no destinations, but an explicit null is an error. In the array form
    // the first value is the list itself, so [["LOC1"]] names one destination and [] leaves the
    // list out.
    EXPECT_THAT(decode_short_locate_destinations_body(json::object())->destinations, IsEmpty());
    EXPECT_THAT(decode_short_locate_destinations_body(
                    json::parse(R"({"destinationCodes":["LOC1","LOC2"]})"))
                    ->destinations,
                ElementsAre("LOC1", "LOC2"));
    EXPECT_THAT(decode_short_locate_destinations_body(json::parse(R"([["LOC1"]])"))->destinations,
                ElementsAre("LOC1"));
    EXPECT_FALSE(
        decode_short_locate_destinations_body(json::parse(R"({"destinationCodes":null})")));
    EXPECT_FALSE(decode_short_locate_destinations_body(json::parse(R"({"destinationCodes":[1]})")));
    EXPECT_THAT(decode_short_locate_destinations_body(json::array())->destinations, IsEmpty());
}

TEST(ShortLocateStatus, WordsFoldOntoSixStatuses) {
    // Words are matched whole and in exact case: REJECTED_BY_USER is Declined while REJECTED is
    // Failed, and lower-case "quoted" isn't recognised. Unrecognised, empty and absent words all
    // fall back to Pending.
    const std::vector<std::pair<std::optional<std::string>, ShortLocateStatus>> cases = {
        {"PENDING", ShortLocateStatus::Pending},
        {"SUBMITTED", ShortLocateStatus::Pending},
        {"PROCESSING", ShortLocateStatus::Pending},
        {"QUOTED", ShortLocateStatus::Quoted},
        {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},
        {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},
        {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},
        {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},
        {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
        {"quoted", ShortLocateStatus::Pending},
        {"", ShortLocateStatus::Pending},
        {std::nullopt, ShortLocateStatus::Pending},
    };
    for (const auto& [word, status] : cases) {
        EXPECT_EQ(short_locate_status(word), status) << word.value_or("(none)");
    }
}

constexpr std::int64_t kNow = 1700000000000;  // 2023-11-14T22:13:20Z

// Decodes and converts a body with kNow as the current time, so the result doesn't depend on the
// clock. It uses EXPECT because ASSERT can't be used in a function that returns a value. A failed
// conversion gives a default request.
ShortLocateRequest request_of(const std::string& body) {
    const auto decoded = decode_short_locate_update_body(json::parse(body));
    EXPECT_TRUE(decoded) << body << ": " << decoded.error().text();
    const auto request = to_short_locate_request(*decoded, kNow);
    EXPECT_TRUE(request) << body;
    return request.value_or(ShortLocateRequest{});
}

// The expected values are id, symbol, destination, creation time, optional quote, quantity and
// status, in that order.
struct RequestCase {
    std::string body;
    ShortLocateRequest expected;
};

TEST(ShortLocateUpdate, BuildsTheRequest) {
    using Q = ShortLocateQuote;
    // This is kNow as text; rows without a createdTime expect it as their creation time.
    const std::string now_text = "2023-11-14T22:13:20Z";
    // A present id wins over requestId, ratePerShare over rate, requestedQuantity over quantity,
    // and expiresAt over expirationTime. A quote appears once there is a rate or an available
    // quantity; a total cost or a plain quantity alone gives none. A missing total is quantity
    // times rate, so 100 at 0.02 gives 2.0, but a sent total of 7 is kept. An available quantity
    // of 50 fills the quote only and leaves the request's own quantity at 0. Rounding -1500 ms
    // toward zero would give 23:59:59 instead of 23:59:58.
    const std::vector<RequestCase> cases = {
        {R"({"requestId":"R1","symbol":"AAPL"})",
         {"R1", "AAPL", "", now_text, std::nullopt, 0, ShortLocateStatus::Pending}},
        {R"({"id":"I1","requestId":"R1","status":"QUOTED","destination":"D"})",
         {"I1", "", "D", now_text, std::nullopt, 0, ShortLocateStatus::Quoted}},
        {R"({"id":"I","quantity":100,"ratePerShare":0.02})",
         {"I", "", "", now_text, Q{"", 100, 0.02, 2.0}, 100, ShortLocateStatus::Pending}},
        {R"({"id":"I","quantity":100,"rate":0.5,"ratePerShare":0.02,"totalCost":7})",
         {"I", "", "", now_text, Q{"", 100, 0.02, 7.0}, 100, ShortLocateStatus::Pending}},
        {R"({"id":"I","availableQuantity":50})",
         {"I", "", "", now_text, Q{"", 50, 0.0, 0.0}, 0, ShortLocateStatus::Pending}},
        {R"({"id":"I","requestedQuantity":10,"quantity":20,"rate":1.5})",
         {"I", "", "", now_text, Q{"", 10, 1.5, 15.0}, 10, ShortLocateStatus::Pending}},
        {R"({"id":"I","rate":1,"expirationTime":1700000000000})",
         {"I", "", "", now_text, Q{now_text, 0, 1.0, 0.0}, 0, ShortLocateStatus::Pending}},
        {R"({"id":"I","rate":1,"expiresAt":"soon","expirationTime":0})",
         {"I", "", "", now_text, Q{"soon", 0, 1.0, 0.0}, 0, ShortLocateStatus::Pending}},
        {R"({"id":"I","totalCost":9,"expiresAt":"x","expirationTime":0})",
         {"I", "", "", now_text, std::nullopt, 0, ShortLocateStatus::Pending}},
        {R"({"id":"I","createdTime":-1000})",
         {"I", "", "", "1969-12-31T23:59:59Z", std::nullopt, 0, ShortLocateStatus::Pending}},
        // Not a whole second before the epoch: floored like every other time text.
        {R"({"id":"I","createdTime":-1500})",
         {"I", "", "", "1969-12-31T23:59:58Z", std::nullopt, 0, ShortLocateStatus::Pending}},
        {R"(["I",null,"MSFT",5])",
         {"I", "MSFT", "", now_text, std::nullopt, 5, ShortLocateStatus::Pending}},
    };
    for (const RequestCase& c : cases) {
        EXPECT_EQ(request_of(c.body), c.expected) << c.body;
    }
}

TEST(ShortLocateUpdate, MessageLinesAndFailures) {
    {
        // Each capture has its own block, so it is destroyed before the next one starts and lines
        // can't mix between cases.
        test::CapturedDiagnostics capture(true);
        // The raw body is logged before decoding, with its members sorted by name, which is why
        // createdTime comes first. A createdTime of 0 is a real time, the epoch, and isn't
        // replaced by the current time.
        const auto update = short_locate_update_message(
            "SHORT_LOCATE_QUOTE", json::parse(R"({"id":"L1","createdTime":0})"));
        ASSERT_TRUE(update);
        EXPECT_EQ(update->request.createdAt, "1970-01-01T00:00:00Z");
        EXPECT_THAT(
            capture.lines(),
            ElementsAre(R"([ws] SHORT_LOCATE_QUOTE raw body: {"createdTime":0,"id":"L1"})"));
    }
    {
        // The numeric id fails while decoding, so the second line carries the decoder's reason and
        // path.
        test::CapturedDiagnostics capture(true);
        EXPECT_FALSE(
            short_locate_update_message("SHORT_LOCATE_STATUS", json::parse(R"({"id":7})")));
        EXPECT_THAT(capture.lines(),
                    ElementsAre(R"([ws] SHORT_LOCATE_STATUS raw body: {"id":7})",
                                "[ws] Failed to parse SHORT_LOCATE_STATUS body: invalid type: "
                                "integer `7`, expected a string at `id`"));
    }
    {
        // This body decodes, but with neither id nor requestId it can't become a request, and a
        // different line reports that.
        test::CapturedDiagnostics capture(true);
        EXPECT_FALSE(short_locate_update_message("SHORT_LOCATE_UPDATE",
                                                 json::parse(R"({"symbol":"AAPL"})")));
        EXPECT_THAT(capture.lines(),
                    ElementsAre(R"([ws] SHORT_LOCATE_UPDATE raw body: {"symbol":"AAPL"})",
                                "[ws] Failed to convert SHORT_LOCATE_UPDATE body to "
                                "ShortLocateRequest"));
    }
    {
        // With capture created as false, even a failing body leaves no lines; the empty result is
        // the only sign.
        test::CapturedDiagnostics capture(false);
        EXPECT_FALSE(short_locate_update_message("SHORT_LOCATE_REQUEST",
                                                 json::parse(R"({"id":"I","quantity":1.5})")));
        EXPECT_THAT(capture.lines(), IsEmpty());
    }
}

TEST(ShortLocateUpdate, MissingCreatedTimeIsNow) {
    const auto update =
        short_locate_update_message("SHORT_LOCATE_UPDATE", json::parse(R"({"id":"L"})"));
    ASSERT_TRUE(update);
    // The bound is taken after the call and moved back 60 seconds, so a slow run still passes.
    // Times in this fixed 20-character form sort as text in time order, which lets the strings be
    // compared directly.
    const std::string before =
        epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        60'000);
    EXPECT_EQ(update->request.createdAt.size(), 20u);
    EXPECT_GE(update->request.createdAt, before);
}

}  // namespace
}  // namespace quenda::dxtrade
