// The real quenda-cli binary against the TWS-like gateway simulator: the four reports with their
// exact output, and the failures of the Interactive Brokers connect as the user sees them.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

using ::testing::ElementsAre;

// The tests drive the built binary as a child process and judge it only by exit status, stdout and
// stderr. A test starts a simulator from a short text book of accounts, positions, orders and
// summary rows; gateway() turns its address and a client id into config lines, and run() writes
// these to a file and starts the program with it. The simulator object has to live until run()
// returns, because the child connects to it over a socket. The stderr checks include the client
// id, so a test must pass the same id to both the config and the expected text.
constexpr std::string_view kBook = R"(
account DU111
account DU222
position DU111 AAPL 100 185.25
position DU111 MSFT -20 420.1
position DU111 IBM 0 150
position DU222 TSLA 5 200
order DU111 7 BUY 10 IBM LMT 150 GTC
order DU111 9 SELL 2.5 AAPL MKT DAY status=PreSubmitted
summary DU111 AccountType INDIVIDUAL
summary DU111 EquityWithLoanValue 250.50 USD
summary DU111 TotalCashValue -1234.567 USD
)";

// Every run() in a test writes the same config.toml in home_, so the runs of one test have to
// follow one another.
class IbkrCli : public ::testing::Test {
  protected:
    /// Runs quenda-cli with a configuration holding `broker` lines under [broker] and
    /// `account` lines under [account].
    test::ProcessResult run(const std::string& command, const std::string& broker,
                            const std::string& account = "") {
        // The broker lines have to come before the [account] header, since a TOML key belongs to
        // the last table header above it. The base_url shows up in the first stderr line, while
        // the gateway connection goes to gateway_address.
        const auto config = home_.write(
            "config.toml", "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://ib.test\"\n" +
                               broker + "\n[account]\n" + account + "\n");
        test::ProcessRequest request{.program = QUENDA_CLI_PATH,
                                     .args = {"-c", config.string(), command},
                                     .timeout = std::chrono::seconds(60)};
        // Some tests compare complete lists of stderr lines, so a home directory or debug setting
        // taken over from the developer's shell could change the result.
        request.env = {{"HOME", home_.path().string()}, {"QUENDA_DEBUG", std::nullopt}};
        return test::run_process(request);
    }

    // No newline at the end, because run() adds one before the [account] header.
    std::string gateway(const test::TwsSim& sim, int client_id) const {
        return fmt::format("gateway_address = \"{}\"\nclient_id = {}", sim.address(), client_id);
    }

    test::TempDir home_;
};

TEST_F(IbkrCli, FourReports) {
    test::TwsSim sim(kBook);
    struct Case {
        const char* command;
        const char* out;
    };
    // Traced from kBook for DU111: 100 * 185.25 gives the AAPL cost 18525.00, and the short MSFT
    // position shows 20 * 420.10 = 8402.00 without a sign. IBM with quantity 0 is left out, hence
    // two positions. The PreSubmitted order reads PENDING, a market order prints the price 0.00,
    // and the cash value -1234.567 is rounded to -1234.57.
    const Case cases[] = {
        {"status",
         "=== Account Status ===\n"
         "Account:  DU111 (DU111)\n"
         "Type:     Paper\n"
         "Currency: USD\n"
         "\n"
         "--- Metrics ---\n"
         "Equity:                250.50\n"
         "Cash Balance:        -1234.57\n"
         "Available Funds:   1004142.14\n"
         "Open P&L:             1234.50\n"
         "Initial Margin:       8203.53\n"
         "\n"
         "Positions: 2\n"
         "Orders:    2\n"},
        {"positions",
         "Symbol          Qty         Cost   Cost Basis\n"
         "----------------------------------------------\n"
         "AAPL          100.0     18525.00       185.25\n"
         "MSFT          -20.0      8402.00       420.10\n"},
        {"orders",
         "Symbol       Side     Type      Qty      Price     Status\n"
         "----------------------------------------------------------\n"
         "IBM           BUY    LIMIT     10.0     150.00    WORKING\n"
         "AAPL         SELL   MARKET      2.5       0.00    PENDING\n"},
        {"accounts",
         "=== Accounts ===\n"
         "  DU111 (DU111) - Paper  *\n"
         "  DU222 (DU222) - Paper \n"},
    };
    // Raised before use, so the four runs connect as 501 to 504. A gateway refuses a client id
    // that is still in use, and a fresh one avoids waiting for the previous session to be dropped.
    int client_id = 500;
    for (const Case& c : cases) {
        const auto result = run(c.command, gateway(sim, ++client_id));
        // EXPECT rather than ASSERT, so that one wrong report does not hide the results of the
        // others.
        EXPECT_EQ(result.status, 0) << c.command << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.command;
        // ElementsAre also fixes the count and the order: one additional warning on stderr fails
        // the test.
        EXPECT_THAT(result.err_lines(),
                    ElementsAre("Connecting to https://ib.test...",
                                fmt::format("[ibkr] connecting to {} with client_id={}",
                                            sim.address(), client_id),
                                "[ibkr] connected successfully (server_version=178)"))
            << c.command;
    }
}

TEST_F(IbkrCli, ConfiguredAccountAndLiveGuard) {
    test::TwsSim sim("account U1234567\naccount DU222\nposition U1234567 AAPL 5 100\n");
    // The configured id moves the star to DU222. The run passes without allow_live although a live
    // account is listed, because the account in use is a paper one.
    const auto chosen = run("accounts", gateway(sim, 601), "id = \"DU222\"");
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out,
              "=== Accounts ===\n"
              "  U1234567 (U1234567) - Live \n"
              "  DU222 (DU222) - Paper  *\n");

    // With no id the first account, U1234567, is used. It is live, so the program stops before it
    // prints a report.
    const auto refused = run("positions", gateway(sim, 602));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // Only the last line is compared, as the progress lines of the connect come before it.
    EXPECT_EQ(refused.err_lines().back(),
              "Connection failed: live account guard: account U1234567 is not a paper account "
              "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.");

    const auto allowed = run("positions", gateway(sim, 603), "allow_live = true");
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.out,
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL            5.0       500.00       100.00\n");
}

TEST_F(IbkrCli, ConnectionFailures) {
    // Without gateway_address and client_id: 127.0.0.1:4002 and 2001, where no gateway runs.
    const auto defaults = run("status", "");
    EXPECT_EQ(defaults.status, 1);
    EXPECT_EQ(defaults.out, "");
    const auto lines = defaults.err_lines();
    // Fatal, because the checks below index into the list.
    ASSERT_EQ(lines.size(), 3u) << defaults.err;
    EXPECT_EQ(lines[1], "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001");
    // The text between the prefix and the suffix is the system's own reason for the failed connect
    // and differs between platforms, so it is not compared.
    EXPECT_THAT(lines[2], ::testing::StartsWith("Connection failed: config error: Failed to "
                                                "connect to TWS/Gateway at 127.0.0.1:4002 "
                                                "(client_id=2001): "));
    EXPECT_THAT(lines[2], ::testing::EndsWith(
                              " \u2014 is TWS/Gateway running and accepting API connections?"));

    // The book still names DU1, but with no_accounts the gateway reports none. The connect
    // therefore gets past the socket and fails on the empty account list.
    sim::tws::Options empty;
    empty.no_accounts = true;
    test::TwsSim sim("account DU1\n", empty);
    const auto none = run("accounts", gateway(sim, 701));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err_lines().back(),
              "Connection failed: config error: No managed accounts returned by TWS");
}

}  // namespace
}  // namespace quenda
