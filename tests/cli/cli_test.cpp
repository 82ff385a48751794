// Runs the real quenda-cli binary with a temporary HOME and configuration files and compares its
// standard output, standard error and exit status.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolated_credentials.hpp"
#include "process.hpp"
#include "quenda/version.hpp"

namespace quenda {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Starts the built quenda-cli as a child process and compares what it prints, and the status it
// ends with, against literal texts. The fixture makes a new home directory with four small TOML
// files; tests refer to them as "$HOME/...", run() puts the real path into the arguments, and
// at_home() does the same for expected error lines. The help text below is used twice: whole as
// standard output, and cut into lines as standard error when no argument is given.
constexpr const char* kHelp = R"(Quenda Trader CLI
Usage: quenda-cli [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  -V,--version                Display program version information and exit
  -c,--config CONFIG          Path to config file

Subcommands:
  status                      Connect and show account status
  positions                   Connect and show open positions
  orders                      Connect and show pending orders
  accounts                    Show accounts
  probe-history               Probe trade journal and trade history endpoints (dumps raw JSON)
  help                        Print this message or the help of the given subcommand(s)

)";

// Repeats the second line of kHelp as a separate literal, so a change of the usage line has to be
// made in both.
constexpr const char* kUsage = "Usage: quenda-cli [OPTIONS] SUBCOMMAND";

/// The binary and whatever it starts see credential stores of their own, empty at the start.
const auto* const kStores = ::testing::AddGlobalTestEnvironment(new test::IsolatedCredentialStores);

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the path has to live in a writable string, and
        // home_ is set only once that has succeeded. On failure the ASSERT leaves SetUp, home_
        // stays empty and the test body is skipped.
        std::string pattern = (std::filesystem::temp_directory_path() / "quenda-cli-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        write("dx.toml", "[broker]\nbase_url = \"https://dx.example.test\"\n");
        // base_url and gateway_address differ, which lets a test tell which of them the
        // "Connecting to" line shows: it must be base_url.
        write("ibkr.toml",
              "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://ib-base.example.test\"\n"
              "gateway_address = \"127.0.0.1:1\"\n");
        write("bad-type.toml", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"https://x.test\"\n");
        write("no-broker.toml", "theme = \"dark\"\n");
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(home_ / name) << content;
    }

    /// `text` with every "$HOME" replaced by the temporary home directory.
    std::string at_home(std::string text) const {
        // The search resumes where the path was inserted, so it relies on that path not containing
        // "$HOME" itself. The 5 is the length of "$HOME": with home /tmp/quenda-cli-a1B2c3,
        // "$HOME/dx.toml" becomes "/tmp/quenda-cli-a1B2c3/dx.toml".
        for (auto at = text.find("$HOME"); at != std::string::npos; at = text.find("$HOME", at)) {
            text.replace(at, 5, home_.string());
        }
        return text;
    }

    test::ProcessResult run(const std::vector<std::string>& args) const {
        test::ProcessRequest request{.program = QUENDA_CLI_PATH,
                                     .timeout = std::chrono::seconds(60)};
        for (const auto& arg : args) {
            request.args.push_back(at_home(arg));
        }
        // HOME also decides where the default configuration is looked up: without -c the expected
        // path is $HOME/.config/quenda/config.toml, which this places inside the temporary
        // directory.
        request.env = {{"HOME", home_.string()}, {"QUENDA_DEBUG", std::nullopt}};
        return test::run_process(request);
    }

    std::filesystem::path home_;
};

// One row of the table in ExactOutputAndStatus. "$HOME" is expanded in `args` and `err` but not in
// `out`, which is compared as written.
struct ExactCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> err;
    int status;
};

// Statuses fall into three groups: 0 for help and version, 2 for a command line that cannot be
// used, 1 for a configuration that cannot be loaded.
TEST_F(CliTest, ExactOutputAndStatus) {
    const std::string version = std::string("quenda-cli ") + version_text() + "\n";
    const std::string not_found =
        "Error loading config: config error: Config file not found: $HOME/missing/config.toml. "
        "Copy config.example.toml to $HOME/missing/config.toml";
    const std::string default_not_found =
        "Error loading config: config error: Config file not found: "
        "$HOME/.config/quenda/config.toml. Copy config.example.toml to "
        "$HOME/.config/quenda/config.toml";
    // kHelp ends in two newlines, so getline gives an empty string as the last element;
    // err_lines() has to keep blank lines for the comparison to hold.
    const std::vector<std::string> help_lines = [] {
        std::vector<std::string> lines;
        std::istringstream stream(kHelp);
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(line);
        }
        return lines;
    }();
    const std::vector<ExactCase> cases = {
        {"no arguments: help on stderr", {}, "", help_lines, 2},
        {"--help", {"--help"}, kHelp, {}, 0},
        {"-h", {"-h"}, kHelp, {}, 0},
        {"--version", {"--version"}, version, {}, 0},
        {"-V", {"-V"}, version, {}, 0},
        {"help subcommand", {"help"}, kHelp, {}, 0},
        {"help of a subcommand",
         {"help", "accounts"},
         "Show accounts\nUsage: quenda-cli accounts [OPTIONS]\n\nOptions:\n"
         "  -h,--help                   Print this help message and exit\n\n",
         {},
         0},
        {"unknown subcommand",
         {"frobnicate"},
         "",
         {"The following argument was not expected: frobnicate", kUsage,
          "Run with --help for more information."},
         2},
        {"missing option value",
         {"-c"},
         "",
         {"--config: 1 required CONFIG missing", kUsage, "Run with --help for more information."},
         2},
        {"--config after the subcommand word",
         {"status", "--config", "$HOME/dx.toml"},
         "",
         {"The following arguments were not expected: $HOME/dx.toml --config", kUsage,
          "Run with --help for more information."},
         2},
        {"config but no subcommand",
         {"-c", "$HOME/dx.toml"},
         "",
         {"'quenda-cli' requires a subcommand but one was not provided",
          "Subcommands: status, positions, orders, accounts, probe-history, help", kUsage},
         2},
        {"missing config file", {"-c", "$HOME/missing/config.toml", "status"}, "", {not_found}, 1},
        {"missing default config file", {"accounts"}, "", {default_not_found}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(c.args);
        std::vector<std::string> err;
        for (const auto& line : c.err) {
            err.push_back(at_home(line));
        }
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err_lines(), err);
        EXPECT_EQ(result.status, c.status);
    }
    EXPECT_FALSE(std::filesystem::exists(home_ / "missing")) << "a load never creates directories";
}

TEST_F(CliTest, VersionNamesTheCommitOrAPlaceholder) {
    // MatchesRegex has to match the whole string, so "0.9.9 (1a2b3c4d)" and "0.9.9 (unknown)" pass
    // while a hash of seven digits or an added suffix fails. The version number is written out
    // here and must follow a version change.
    EXPECT_THAT(version_text(), ::testing::MatchesRegex(R"(0\.9\.9 \(([0-9a-f]{8}|unknown)\))"));
}

TEST_F(CliTest, ConfigParseErrorsNameTheFileAndTheProblem) {
    const struct {
        const char* file;
        const char* problem;
    } cases[] = {
        {"bad-type.toml", "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
        {"no-broker.toml", "missing field `broker`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result = run({"-c", std::string("$HOME/") + c.file, "status"});
        EXPECT_EQ(result.out, "");
        // A single matcher in ElementsAre also demands that the error is exactly one line. The
        // prefix ties it to the file, and the search in the whole text below ties it to the cause.
        ASSERT_THAT(
            result.err_lines(),
            ElementsAre(StartsWith(at_home("Error loading config: config error: Failed to parse "
                                           "$HOME/" +
                                           std::string(c.file) + ": "))));
        EXPECT_THAT(result.err, HasSubstr(c.problem));
        EXPECT_EQ(result.status, 1);
    }
}

TEST_F(CliTest, ConnectsThroughTheConfiguredBackendAndShowsBaseUrl) {
    const struct {
        const char* file;
        const char* command;
        const char* connecting;
    } cases[] = {
        {"dx.toml", "accounts", "Connecting to https://dx.example.test..."},
        {"ibkr.toml", "status", "Connecting to https://ib-base.example.test..."},
    };
    std::vector<std::string> failures;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result = run({"-c", std::string("$HOME/") + c.file, c.command});
        EXPECT_EQ(result.out, "");
        // The backend's own diagnostic lines (such as "[ibkr] connecting to ...") come between.
        const auto lines = result.err_lines();
        // front() and back() need a non-empty list, and two lines keep them distinct. A failure
        // here leaves the test, so `failures` holds both entries once the loop is done.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), c.connecting);
        EXPECT_THAT(lines.back(), StartsWith("Connection failed: config error: "));
        EXPECT_EQ(result.status, 1);
        failures.push_back(result.err_lines().back());
    }
    // Neither backend is reachable here; each fails with its own message.
    EXPECT_NE(failures[0], failures[1]);
}

}  // namespace
}  // namespace quenda
