/*
 * Feeds argument lists to parse_command_line and checks the parsed options, the exit status and
 * the text written to the two streams. Success yields an Options value, while the error side holds
 * the status to exit with: 0 once help or the version was printed, 2 for wrong usage.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "command_line.hpp"

namespace quenda::tui {
namespace {

struct Parsed {
    tl::expected<Options, int> result;
    std::string out;
    std::string err;
};

Parsed parse(std::vector<const char*> args) {
    // The parser expects argv[0] to be the program name, so the cases list just what follows it.
    args.insert(args.begin(), "quenda-tui");
    std::ostringstream out;
    std::ostringstream err;
    auto result = parse_command_line(static_cast<int>(args.size()), args.data(), out, err);
    return {result, out.str(), err.str()};
}

TEST(TuiCommandLine, ReadsTheConfigPathAndAnswersHelpAndVersion) {
    EXPECT_EQ(parse({}).result, Options{});
    EXPECT_EQ(parse({"-c", "/tmp/x.toml"}).result, Options{"/tmp/x.toml"});
    EXPECT_EQ(parse({"--config", "y.toml"}).result, Options{"y.toml"});

    const Parsed help = parse({"--help"});
    EXPECT_EQ(help.result, tl::unexpected(0));
    EXPECT_NE(help.out.find("-c,--config CONFIG"), std::string::npos) << help.out;

    const Parsed version = parse({"--version"});
    EXPECT_EQ(version.result, tl::unexpected(0));
    // rfind from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(version.out.rfind("quenda-tui 0.9.9 (", 0), 0U) << version.out;
}

TEST(TuiCommandLine, UsageErrorsExitWith2) {
    for (const auto& args :
         std::vector<std::vector<const char*>>{{"status"}, {"--bogus"}, {"-c"}}) {
        const Parsed run = parse(args);
        EXPECT_EQ(run.result, tl::unexpected(2)) << args[0];
        EXPECT_NE(run.err.find("Run with --help"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace quenda::tui
