// quenda-cli end to end against the DXtrade simulator: exact reports, errors and exit statuses.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolated_credentials.hpp"
#include "process.hpp"
#include "server.hpp"

namespace quenda {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The binary and whatever it starts see credential stores of their own, empty at the start.
const auto* const kStores = ::testing::AddGlobalTestEnvironment(new test::IsolatedCredentialStores);

// The quote makes escape() necessary: unescaped, it would end the TOML string in the middle of the
// password. The simulator gets the raw text, so a login succeeds only if the value survives the
// way through the file.
constexpr const char* kPassword = "pa\"ss word";

// start() comes first in a test, because run() and connecting() read the simulator's address from
// sim_. Each run() then writes a configuration for that address and starts the binary with home_
// as its HOME.
class DxTradeCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenda-dx-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    void start(dxtrade_sim::Faults faults = {}, bool tls = false) {
        dxtrade_sim::Options options;
        options.username = "trader";
        options.password = kPassword;
        options.seed = DXTRADE_SIM_SEED;
        options.faults = faults;
        options.tls = tls;
        std::string error;
        sim_ = dxtrade_sim::Server::start(options, error);
        ASSERT_TRUE(sim_) << error;
    }

    // Writes a configuration with credentials (moved into the keyring by the run) and runs.
    test::ProcessResult run(const std::string& command, const std::string& account = "",
                            const std::string& password = kPassword) {
        // A run takes the credentials out of the file, so it is rewritten before each one, also
        // when a test calls run() in a loop. The slash added to the base URL comes back in the
        // line that connecting() expects. Without an account the [account] table stays empty.
        std::ofstream(home_ / "config.toml")
            << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim_->base_url()
            << "/\"\nusername = \"trader\"\npassword = \"" << escape(password) << "\"\n\n"
            << "[account]\n"
            << (account.empty() ? "" : "id = \"" + account + "\"\n");
        test::ProcessRequest request{
            .program = QUENDA_CLI_PATH,
            .args = {"-c", (home_ / "config.toml").string(), command},
            .env = {{"HOME", home_.string()}, {"QUENDA_DEBUG", std::nullopt}},
            .timeout = std::chrono::seconds(60)};
        return test::run_process(request);
    }

    std::string connecting() const { return "Connecting to " + sim_->base_url() + "/..."; }

    // Puts a backslash before quotes and backslashes, which would otherwise end or alter a basic
    // TOML string: pa"ss becomes pa\"ss. Control characters such as a newline pass through
    // unchanged, so callers must not hand any in.
    static std::string escape(const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out;
    }

    std::filesystem::path home_;
    std::unique_ptr<dxtrade_sim::Server> sim_;
};

TEST_F(DxTradeCli, FourReportsOfThePaperAccount) {
    start();
    struct Case {
        const char* command;
        const char* out;
    };
    // The figures fit together: 100000.00 cash with -125.50 open P&L gives 99874.50 equity, and
    // taking off 1124.25 margin leaves 98750.25 available. The short XAUUSD position has a
    // negative cost as well as a negative quantity, and the asterisk marks the current account.
    const Case cases[] = {
        {"status",
         "=== Account Status ===\n"
         "Account:  default:1210000001 (1210000001)\n"
         "Type:     Paper\n"
         "Currency: USD\n"
         "\n"
         "--- Metrics ---\n"
         "Equity:              99874.50\n"
         "Cash Balance:       100000.00\n"
         "Available Funds:     98750.25\n"
         "Open P&L:             -125.50\n"
         "Initial Margin:       1124.25\n"
         "\n"
         "Positions: 2\n"
         "Orders:    1\n"},
        {"positions",
         "Symbol          Qty         Cost   Cost Basis\n"
         "----------------------------------------------\n"
         "EURUSD     100000.0    108542.00    108542.00\n"
         "XAUUSD        -10.0    -23415.50    -23415.50\n"},
        {"orders",
         "Symbol       Side     Type      Qty      Price     Status\n"
         "----------------------------------------------------------\n"
         "EURUSD        BUY    LIMIT 100000.0       1.07     PLACED\n"},
        {"accounts",
         "=== Accounts ===\n"
         "  default:1210000001 (1210000001) - Paper FX, CFD *\n"
         "  default:1210000002 (1210000002) - Paper FX\n"
         "  default:1210000009 (1210000009) - Live STOCK\n"},
    };
    for (const Case& c : cases) {
        const auto result = run(c.command);
        EXPECT_EQ(result.out, c.out) << c.command;
        EXPECT_THAT(result.err_lines(), ElementsAre(connecting())) << c.command;
        EXPECT_EQ(result.status, 0) << c.command;
    }
    // The credentials left the file for the keyring.
    std::ifstream file(home_ / "config.toml");
    // Read after all four runs, so it shows the file as the last one left it. The first search is
    // for the key name, which means the entry itself must be gone and not merely its value.
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text.find("password"), std::string::npos);
    EXPECT_EQ(text.find("trader"), std::string::npos);
}

TEST_F(DxTradeCli, SwitchToAnotherAccountReconnectsThePushChannel) {
    start();
    const auto result = run("accounts", "default:1210000002");
    EXPECT_EQ(result.out,
              "=== Accounts ===\n"
              "  default:1210000001 (1210000001) - Paper FX, CFD\n"
              "  default:1210000002 (1210000002) - Paper FX *\n"
              "  default:1210000009 (1210000009) - Live STOCK\n");
    EXPECT_EQ(result.status, 0);
    // One upgrade belongs to the first connection and one to the connection after the switch. The
    // report alone would not show whether the channel was opened again.
    EXPECT_EQ(sim_->upgrades(), 2);
}

// The configuration does not mention allow_live, so this is the behaviour without that key. The
// fault makes the current account the one that the accounts report lists as Live.
TEST_F(DxTradeCli, LiveCurrentAccountIsRefusedByTheGuard) {
    dxtrade_sim::Faults faults;
    faults.live_current = true;
    start(faults);
    const auto result = run("status");
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err_lines(),
                ElementsAre(connecting(),
                            "Connection failed: live account guard: account default:1210000009 "
                            "is not a paper account (paperMoney=Some(false)). Set allow_live = "
                            "true to trade on live accounts."));
    EXPECT_EQ(result.status, 1);
}

TEST_F(DxTradeCli, WrongPasswordFailsTheLoginWithoutShowingSecrets) {
    start();
    const auto result = run("status", "", "wrong password");
    EXPECT_EQ(result.out, "");
    // The server's answer is printed as indented JSON, so this one failure takes seven lines after
    // the connecting line.
    EXPECT_THAT(
        result.err_lines(),
        ElementsAre(connecting(), "Connection failed: login failed: Login failed: {",
                    "  \"loginInfoTO\": {", "    \"failureReason\": \"INVALID_CREDENTIALS\",",
                    "    \"passwordExpired\": false,", "    \"successful\": false", "  }", "}"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find("wrong password"), std::string::npos);
    EXPECT_EQ(result.err.find("JSESSIONID"), std::string::npos);
}

TEST_F(DxTradeCli, ServerClosingMidSnapshotLeavesWhatArrived) {
    dxtrade_sim::Faults faults;
    faults.close_mid_snapshot = true;
    start(faults);
    const auto result = run("status");
    // Compared with the full report, the account and its metrics are the same, while positions and
    // orders drop from 2 and 1 to 0. The run still has to end with status 0.
    EXPECT_EQ(result.out,
              "=== Account Status ===\n"
              "Account:  default:1210000001 (1210000001)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:              99874.50\n"
              "Cash Balance:       100000.00\n"
              "Available Funds:     98750.25\n"
              "Open P&L:             -125.50\n"
              "Initial Margin:       1124.25\n"
              "\n"
              "Positions: 0\n"
              "Orders:    0\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(DxTradeCli, SelfSignedHttpsIsRefused) {
    start({}, true);
    const auto result = run("status");
    EXPECT_EQ(result.out, "");
    // Guards the index below: a failed ASSERT leaves the test before element 1 is read.
    ASSERT_EQ(result.err_lines().size(), 2U);
    EXPECT_THAT(result.err_lines()[1],
                HasSubstr("Connection failed: HTTP error: SSL certificate problem"));
    EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace quenda
