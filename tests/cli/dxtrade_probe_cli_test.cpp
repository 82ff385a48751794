// One run of `quenda-cli probe-history` against the DXtrade simulator: login with credentials
// migrated into a fresh session keyring, today's order history replayed on the push channel and
// dumped on standard output. The probe listens for ten seconds by design, so this is the only run.

#include <keyutils.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "quenda/types.hpp"
#include "server.hpp"
#include "temp_dir.hpp"

namespace quenda {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Checks probe-history with orders whose times are made at run time. One timestamp goes through
// seed_with_history() into the simulator's seed, and the same value, turned into text, fills the
// $CREATED places of the expected output. probe() writes seed and configuration, starts the
// simulator and runs the binary once; a test looks at sim_ before the result, because probe()
// returns an empty result if the server did not start. The environment class here gives the test
// program its own session keyring before the first test.
class FreshKeyring : public ::testing::Environment {
  public:
    // A null name asks for a new anonymous session keyring, which child processes inherit; the
    // call returns a negative number on failure.
    void SetUp() override { ASSERT_GE(keyctl_join_session_keyring(nullptr), 0); }
};
const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new FreshKeyring);

/// Two finished orders of today in the current account, besides the seed's older working order.
nlohmann::ordered_json seed_with_history(std::int64_t created_ms) {
    std::ifstream in(DXTRADE_SIM_SEED);
    auto seed = nlohmann::ordered_json::parse(in);
    // The orders cover several forms the dump has to settle: a numeric orderId, an integer 0 as
    // price, "NaN" as text, and one order without legs. The assignment replaces whatever the seed
    // had under this account.
    seed["history"]["default:1210000001"] = nlohmann::ordered_json::parse(R"([
      {"orderId": 48213401, "accountId": "default:1210000001", "orderChainId": "48213401",
       "instrument": "EURUSD", "side": "BUY", "status": "FILLED", "quantity": 2000.0,
       "remainingQuantity": 0.0, "filledQuantity": 2000.0, "type": "MARKET", "limitPrice": 0,
       "averagePrice": 1.08546, "timeInForce": "GTC",
       "legs": [{"positionEffect": "OPENING", "ratioQuantity": 1, "instrumentId": 3438,
                 "symbol": "EURUSD", "quantity": 2000.0, "price": 1.08546}]},
      {"orderId": 48213402, "accountId": "default:1210000001", "orderChainId": "48213402",
       "instrument": "XAUUSD", "side": "SELL", "status": "CANCELED", "quantity": -5.0,
       "remainingQuantity": -5.0, "filledQuantity": 0, "type": "LIMIT", "limitPrice": 2400.5,
       "averagePrice": "NaN", "timeInForce": "DAY"}
    ])");
    for (auto& order : seed["history"]["default:1210000001"]) {
        order["createdTime"] = created_ms;
        order["modifiedTime"] = created_ms;
    }
    return seed;
}

// Shows how input becomes output: orderId 48213402 is printed as a string, filledQuantity 0 as
// 0.0, averagePrice "NaN" as null, and fields the added orders lack, such as version, as null too.
// timeInForce appears a second time as tif. The text is compared in full, so the order of the keys
// counts.
constexpr const char* kExpectedOut = R"(=== ORDERS event: account=default:1210000001 count=2 ===
{
  "account": "default:1210000001",
  "orderId": "48213401",
  "orderCode": null,
  "version": null,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": "MARKET",
  "instrument": "EURUSD",
  "status": "FILLED",
  "finalStatus": null,
  "side": "BUY",
  "tif": "GTC",
  "legs": [
    {
      "instrument": null,
      "positionEffect": "OPENING",
      "price": 1.08546,
      "legRatio": null,
      "quantity": 2000.0,
      "filledQuantity": null,
      "remainingQuantity": null,
      "averagePrice": null
    }
  ],
  "issueTime": "$CREATED",
  "transactionTime": "$CREATED",
  "orderChainId": "48213401",
  "quantity": 2000.0,
  "limitPrice": 0.0,
  "averagePrice": 1.08546,
  "filledQuantity": 2000.0,
  "remainingQuantity": 0.0,
  "timeInForce": "GTC"
}
{
  "account": "default:1210000001",
  "orderId": "48213402",
  "orderCode": null,
  "version": null,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": "LIMIT",
  "instrument": "XAUUSD",
  "status": "CANCELED",
  "finalStatus": null,
  "side": "SELL",
  "tif": "DAY",
  "legs": null,
  "issueTime": "$CREATED",
  "transactionTime": "$CREATED",
  "orderChainId": "48213402",
  "quantity": -5.0,
  "limitPrice": 2400.5,
  "averagePrice": null,
  "filledQuantity": 0.0,
  "remainingQuantity": -5.0,
  "timeInForce": "DAY"
}
Total orders received: 2
)";

class ProbeHistoryCli : public ::testing::Test {
  protected:
    /// Starts the simulator with `seed` and `faults`, then runs probe-history against it.
    test::ProcessResult probe(const nlohmann::ordered_json& seed, dxtrade_sim::Faults faults = {}) {
        std::ofstream(home_.path() / "seed.json") << seed.dump(2);
        dxtrade_sim::Options options;
        options.username = "probe-user";
        options.password = "probe pass";
        options.seed = home_.path() / "seed.json";
        options.faults = std::move(faults);
        std::string error;
        sim_ = dxtrade_sim::Server::start(options, error);
        // ASSERT_TRUE works only in functions that return void, hence EXPECT_TRUE with an early
        // return; callers repeat the check on sim_ to end the test.
        EXPECT_TRUE(sim_) << error;
        if (!sim_) {
            return {};
        }
        const auto config = home_.write(
            "config.toml", "[broker]\nbase_url = \"" + sim_->base_url() +
                               "/\"\nusername = \"probe-user\"\npassword = \"probe pass\"\n");
        // The request is expected to start at midnight US Eastern time whatever the local zone is.
        // With TZ set to Tokyo, a start taken from the local day would show up as 10:00 or 11:00
        // Eastern time and fail the comparison.
        return test::run_process({.program = QUENDA_CLI_PATH,
                                  .args = {"-c", config.string(), "probe-history"},
                                  .env = {{"HOME", home_.path().string()},
                                          {"QUENDA_DEBUG", std::nullopt},
                                          {"TZ", "Asia/Tokyo"}},
                                  .timeout = std::chrono::seconds(60)});
    }

    // Declared before sim_ and so destroyed after it: the directory with the seed file outlasts
    // the simulator.
    test::TempDir home_;
    std::unique_ptr<dxtrade_sim::Server> sim_;
};

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(ProbeHistoryCli, DumpsTodaysReplayedOrders) {
    const auto created_ms = now_ms();
    const auto result = probe(seed_with_history(created_ms));
    ASSERT_TRUE(sim_);
    const auto& sim = sim_;

    EXPECT_EQ(result.status, 0) << result.err;
    // The orders' times are the run's own: their creation time, as UTC text.
    std::string expected = kExpectedOut;
    const std::string created = epoch_ms_to_iso(created_ms);
    for (auto at = expected.find("$CREATED"); at != std::string::npos;
         at = expected.find("$CREATED", at)) {
        expected.replace(at, 8, created);
    }
    EXPECT_EQ(result.out, expected);
    const auto lines = result.err_lines();
    // Other lines may come between the first and the last four, so the last ones are counted from
    // the end. Five lines are the least that keeps the two groups apart: size() - 4 is then 1,
    // while with fewer than four lines the unsigned subtraction would wrap.
    ASSERT_GE(lines.size(), 5U) << result.err;
    EXPECT_EQ(lines[0], "Connecting to " + sim->base_url() + "/...");
    EXPECT_EQ(lines[lines.size() - 4], "Orders from WS handshake: 1");
    EXPECT_EQ(lines[lines.size() - 3], "  [handshake] EURUSD PLACED chain=48213377");
    // E[DS]T accepts both EST and EDT, so the test holds in winter and summer.
    EXPECT_THAT(lines[lines.size() - 2],
                MatchesRegex("POST /api/orders/historyToOrders from=[0-9]+ to=[0-9]+ "
                             R"(\([0-9-]+ 00:00:00 E[DS]T -> [0-9-]+ [0-9:.]+ UTC\))"));
    EXPECT_EQ(lines.back(), "POST sent, listening for WS response...");
}

// A refused history request is a failure: one line naming the server's answer, status 1, no
// listening.
TEST_F(ProbeHistoryCli, RefusedRequestFailsAtOnce) {
    dxtrade_sim::Faults faults;
    faults.api_statuses = {{"/api/orders/historyToOrders", 503}};
    const auto result = probe(seed_with_history(now_ms()), faults);
    ASSERT_TRUE(sim_);

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    const auto lines = result.err_lines();
    ASSERT_GE(lines.size(), 2U) << result.err;
    EXPECT_THAT(lines[lines.size() - 2], StartsWith("POST /api/orders/historyToOrders from="));
    // The question mark and the braces are escaped so that they stand for themselves; `.*` leaves
    // the rest of the JSON answer open.
    EXPECT_THAT(lines.back(),
                MatchesRegex("POST failed: HTTP error: HTTP 503 from " + sim_->base_url() +
                             R"(/api/orders/historyToOrders\?from=[0-9]+&to=[0-9]+: )"
                             R"(\{"errorCode":"SIMULATED_FAILURE",.*\})"));
}

}  // namespace
}  // namespace quenda
