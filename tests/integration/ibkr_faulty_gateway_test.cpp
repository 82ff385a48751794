// The Interactive Brokers backend against a gateway that misbehaves: a record that cannot be
// decoded is skipped with one line and the records after it are kept; a request TWS never
// answers (managed accounts at connect, a cancel) fails after the answer limit instead of hanging.

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/ibkr/connect.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

using test::ibkr_config;
using test::TwsSim;
using ::testing::ElementsAre;

constexpr std::string_view kBook = R"(
account DU111
position DU111 AAPL 100 185.25
position DU111 MSFT -20 420.1
position DU111 IBM 7 150
position DU111 TSLA 5 200
)";

std::vector<std::string> symbols(const AppState& state) {
    std::vector<std::string> out;
    for (const auto& position : state.positions()) {
        out.push_back(position.symbol.value_or(""));
    }
    return out;
}

TEST(IbkrFaultyGateway, UndecodablePositionsAreSkippedWithOneLineEach) {
    sim::tws::Options options;
    options.garbled_positions = {"AAPL", "IBM"};
    TwsSim sim(kBook, options);
    test::CapturedDiagnostics capture(false);
    auto session = ibkr::connect(ibkr_config(sim.address(), 51, "DU111"));
    ASSERT_TRUE(session) << session.error().display();
    // The positions after each bad one are kept, and the connection still serves requests.
    EXPECT_THAT(symbols(session->state), ElementsAre("MSFT", "TSLA"));
    const auto lines = capture.lines();
    const auto skipped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[ibkr] positions: skipped one record TWS sent: ", 0) == 0 &&
               line.find("n/a") != std::string::npos;
    });
    EXPECT_EQ(skipped, 2) << ::testing::PrintToString(lines);
    EXPECT_TRUE(session->handle->search_symbol("AAPL"));
}

// Waits for the 30 s answer limit once.
TEST(IbkrFaultyGateway, UnansweredManagedAccountsFailTheConnect) {
    sim::tws::Options options;
    options.ignored_requests = {17};
    TwsSim sim(kBook, options);
    test::CapturedDiagnostics capture(false);
    const auto session = ibkr::connect(ibkr_config(sim.address(), 52, "DU111"));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), Error::config("Failed to get managed accounts: timed out: TWS sent "
                                             "no managed accounts within 30 s"));
}

// Waits for the 30 s answer limit once.
TEST(IbkrFaultyGateway, UnansweredCancelFailsAfterTheAnswerLimit) {
    sim::tws::Options options;
    options.ignored_requests = {4};  // cancel order
    TwsSim sim(kBook, options);
    test::CapturedDiagnostics capture(false);
    const auto session = ibkr::connect(ibkr_config(sim.address(), 53, "DU111"));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->handle->cancel_order("DU111", "1"),
              Result<std::string>(fail(Error::config(
                  "Failed to cancel order: timed out: TWS sent no answer within 30 s"))));
}

}  // namespace
}  // namespace quenda
