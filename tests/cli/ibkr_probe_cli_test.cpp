// `quenda-cli probe-history` against the TWS-like gateway simulator: the history request is the
// backend's no-op, so the probe only listens to the streams for ten seconds by design. Before the
// process exits it disconnects and waits for every stream thread, which writes its exit line.
// Built with a sanitizer, the same run also shows that no thread touches the process's statics
// while it exits.

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

TEST(IbkrProbeCli, DisconnectsAndEndsEveryStreamThreadBeforeExit) {
    test::TwsSim sim("account DU111\nposition DU111 AAPL 100 185.25\n");
    test::TempDir home;
    const auto config =
        home.write("config.toml",
                   fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://ib.test\""
                               "\ngateway_address = \"{}\"\nclient_id = 701\n",
                               sim.address()));
    const auto result =
        test::run_process({.program = QUENDA_CLI_PATH,
                           .args = {"-c", config.string(), "probe-history"},
                           .env = {{"HOME", home.path().string()}, {"QUENDA_DEBUG", std::nullopt}},
                           .timeout = std::chrono::seconds(60)});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "No ORDERS events received within 10s after POST.\n");
    const auto lines = result.err_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST sent, listening for WS response..."), 1)
        << result.err;
    const auto disconnect =
        std::find(lines.begin(), lines.end(), "[ibkr] disconnect: setting shutdown flag");
    ASSERT_NE(disconnect, lines.end()) << result.err;
    for (const char* exit_line :
         {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
          "[ibkr] P&L stream thread exited"}) {
        EXPECT_EQ(std::count(disconnect, lines.end(), exit_line), 1) << exit_line << result.err;
    }
}

}  // namespace
}  // namespace quenda
