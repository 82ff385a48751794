// quenda-cli against peers that stall, trickle or send more than any client should take: every
// run ends on its own with one clear "Connection failed: " line, within the limits, and without
// the peer deciding how much memory it uses. The stall tests wait for a 30 s limit once each;
// they are separate tests so ctest runs them side by side.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolated_credentials.hpp"
#include "process.hpp"
#include "server.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

using dxtrade_sim::Answer;
using test::run_process;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The binary sees credential stores of this program's own, so no real credential entry is touched.
const auto* const kStores = ::testing::AddGlobalTestEnvironment(new test::IsolatedCredentialStores);

// Bounds the runs: past the 30 s limits with room for a loaded machine, well short of forever.
constexpr auto kRunLimit = std::chrono::seconds(90);

// The peak memory of a run held to a 16 MiB input cap: the cap plus the program itself. Under
// AddressSanitizer, its shadow memory and the quarantine that keeps freed blocks double that; a
// 1 GiB bomb or an endless body taken whole would still be far beyond.
#ifdef QUENDA_ADDRESS_SANITIZER
constexpr long kPeakRssLimitKib = 192 * 1024;
#else
constexpr long kPeakRssLimitKib = 96 * 1024;
#endif

class FaultyPeerCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenda-fault-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    test::ProcessResult run(const std::string& config, const std::string& command = "status") {
        std::ofstream(home_ / "config.toml") << config;
        test::ProcessRequest request{
            .program = QUENDA_CLI_PATH,
            .args = {"-c", (home_ / "config.toml").string(), command},
            .env = {{"HOME", home_.string()}, {"QUENDA_DEBUG", std::nullopt}},
            .timeout = kRunLimit};
        return test::run_process(request);
    }

    /// Runs `status` against a DXtrade simulator that answers `path` as `answer`.
    test::ProcessResult run_dxtrade(const std::string& path, Answer answer) {
        dxtrade_sim::Options options;
        options.username = "trader";
        options.password = "secret";
        options.seed = DXTRADE_SIM_SEED;
        options.faults.answers = {{path, answer}};
        std::string error;
        sim_ = dxtrade_sim::Server::start(options, error);
        EXPECT_TRUE(sim_) << error;
        return run("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + sim_->base_url() +
                   "\"\nusername = \"trader\"\npassword = \"secret\"\n");
    }

    std::string connecting() const { return "Connecting to " + sim_->base_url() + "..."; }

    std::filesystem::path home_;
    std::unique_ptr<dxtrade_sim::Server> sim_;
};

TEST_F(FaultyPeerCli, TricklingLoginTimesOut) {
    const auto result = run_dxtrade("/api/auth/login", Answer::Trickle);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    const auto lines = result.err_lines();
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(lines[0], connecting());
    EXPECT_THAT(lines[1], ::testing::StartsWith("Connection failed: HTTP error: "));
    EXPECT_THAT(lines[1], HasSubstr("timed out"));
}

TEST_F(FaultyPeerCli, SilentPushChannelUpgradeTimesOut) {
    const auto result = run_dxtrade("/client/connector", Answer::Silent);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err_lines(),
                ElementsAre(connecting(),
                            "Connection failed: WebSocket error: timed out: the "
                            "push channel did not open within 30 s"));
}

TEST_F(FaultyPeerCli, OversizedAnswersCostTheCapNotTheirSize) {
    struct Case {
        const char* path;
        Answer answer;
        std::string failure;
    };
    const Case cases[] = {
        {"/", Answer::EndlessBody, "HTTP error: Response from {url}/ is larger than 16 MiB"},
        {"/", Answer::GzipBomb, "HTTP error: Response from {url}/ is larger than 16 MiB"},
        {"/api/auth/login", Answer::DeepJson,
         "IO error: Failed to read JSON: nested deeper than 128 levels"},
    };
    for (const auto& [path, answer, failure] : cases) {
        const auto result = run_dxtrade(path, answer);
        ASSERT_FALSE(result.timed_out) << path;
        EXPECT_EQ(result.status, 1) << path;
        std::string expected = failure;
        if (const auto at = expected.find("{url}"); at != std::string::npos) {
            expected.replace(at, 5, sim_->base_url());
        }
        EXPECT_THAT(result.err_lines(), ElementsAre(connecting(), "Connection failed: " + expected))
            << path;
        EXPECT_LT(result.peak_rss_kib, kPeakRssLimitKib) << path;
    }
}

TEST_F(FaultyPeerCli, ConfigurationInputIsBounded) {
    const auto zero = run_process({.program = QUENDA_CLI_PATH,
                                   .args = {"-c", "/dev/zero", "status"},
                                   .env = {{"HOME", home_.string()}},
                                   .timeout = kRunLimit});
    EXPECT_EQ(zero.status, 1);
    EXPECT_THAT(zero.err_lines(),
                ElementsAre("Error loading config: config error: Failed to read /dev/zero: file is "
                            "larger than 16 MiB"));
    EXPECT_LT(zero.peak_rss_kib, kPeakRssLimitKib);

    std::string deep = "[broker]\nbase_url = \"u\"\n[a";
    for (int i = 0; i < 100'000; ++i) {
        deep += ".a";
    }
    const auto nested = run(deep + "]\n");
    EXPECT_EQ(nested.status, 1);
    EXPECT_THAT(nested.err_lines(),
                ElementsAre("Error loading config: config error: Failed to parse " +
                            (home_ / "config.toml").string() +
                            ": tables nested deeper than 128 levels at line 3"));
}

TEST_F(FaultyPeerCli, UnansweredPositionsKeepTheRestOfTheSnapshot) {
    sim::tws::Options options;
    options.ignored_requests = {61};
    test::TwsSim tws(
        "account DU111\nposition DU111 AAPL 100 185.25\norder DU111 7 BUY 10 IBM LMT 150 GTC\n",
        options);
    const auto result =
        run("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://ib.test\"\n"
            "gateway_address = \"" +
                tws.address() + "\"\nclient_id = 61\n",
            "orders");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = result.err_lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "[ibkr] positions: no answer from TWS within 30 s"),
        1)
        << result.err;
    EXPECT_THAT(result.out, HasSubstr("IBM"));
}

}  // namespace
}  // namespace quenda
