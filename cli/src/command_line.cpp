// CLI11 2.1 inlines std::string moves that GCC 12 misreads as null dereferences when optimising.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "command_line.hpp"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "quenda/version.hpp"

namespace quenda::cli {
namespace {

// The name CLI11 shows in usage lines and the one `--version` prints before the version text.
constexpr const char* kProgram = "quenda-cli";
// Every failed parse ends with this status; `run` uses 1 for its own failures, so a caller can
// tell the two apart.
constexpr int kUsageError = 2;

struct CommandWord {
    const char* word;
    const char* help;
    Command command;
};

// Drives the registered subcommands, the words `help` accepts and the subcommand list in the error
// text. A new row also needs the array size raised and an enumerator in `Command`.
constexpr std::array<CommandWord, 5> kCommands{{
    {"status", "Connect and show account status", Command::Status},
    {"positions", "Connect and show open positions", Command::Positions},
    {"orders", "Connect and show pending orders", Command::Orders},
    {"accounts", "Show accounts", Command::Accounts},
    {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
     Command::ProbeHistory},
}};

constexpr const char* kHelpWord = "help";

std::string usage(const CLI::App& app) {
    return CLI::Formatter().make_usage(&app, app.get_name());
}

std::string top_level_help(const CLI::App& app) {
    // App::help() would describe the selected subcommand instead.
    return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

std::string subcommand_list() {
    std::string words;
    // Each word brings its own trailing comma, so the help word closes the list: "status,
    // positions, orders, accounts, probe-history, help".
    for (const auto& command : kCommands) {
        words += fmt::format("{}, ", command.word);
    }
    return fmt::format("Subcommands: {}{}\n", words, kHelpWord);
}

}  // namespace

tl::expected<Cli, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err) {
    CLI::App app("Quenda Trader CLI", kProgram);
    app.set_version_flag("-V,--version", fmt::format("{} {}", kProgram, version_text()));
    app.require_subcommand(1);
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return fmt::format("{}\n{}Run with --help for more information.\n", error.what(),
                           usage(*failed));
    });

    Cli cli;
    app.add_option("-c,--config", cli.config, "Path to config file")->type_name("CONFIG");
    for (const auto& command : kCommands) {
        // The callback runs inside `app.parse`, after this loop has ended. That works because
        // `command` refers to an element of the static table and `cli` lives until the function
        // returns.
        app.add_subcommand(command.word, command.help)->callback([&cli, &command] {
            cli.command = command.command;
        });
    }
    std::vector<std::string> words;
    words.reserve(kCommands.size());
    for (const auto& command : kCommands) {
        words.emplace_back(command.word);
    }
    std::vector<std::string> topics;
    CLI::App* help =
        app.add_subcommand(kHelpWord, "Print this message or the help of the given subcommand(s)");
    // An unknown topic fails the parse here, so the `get_subcommand` lookup further down only sees
    // registered words. `help` itself is not in `words`, so "help help" is rejected.
    help->add_option("subcommand", topics, "Subcommands to describe")->check(CLI::IsMember(words));

    // A bare program name gets the full help on `err`; with only "-c x" the parse runs and ends in
    // the short message below.
    if (argc <= 1) {
        err << top_level_help(app);
        return tl::unexpected(kUsageError);
    }
    try {
        // `CLI::RequiredError` derives from `CLI::ParseError`, so its handler has to stand first
        // or it would never run.
        app.parse(argc, argv);
    } catch (const CLI::RequiredError& error) {
        // The missing subcommand is checked before unexpected words; a word that is no
        // subcommand is the better report.
        if (!app.get_subcommands().empty()) {
            app.exit(error, out, err);
            return tl::unexpected(kUsageError);
        }
        if (!app.remaining().empty()) {
            app.exit(CLI::ExtrasError(app.remaining()), out, err);
            return tl::unexpected(kUsageError);
        }
        err << fmt::format("'{}' requires a subcommand but one was not provided\n", kProgram)
            << subcommand_list() << usage(app);
        return tl::unexpected(kUsageError);
    } catch (const CLI::ParseError& error) {
        // CLI11 also reports help and version requests by throwing, with exit code 0, and `exit`
        // prints them to `out`. Its various error codes all become 2.
        const int status = app.exit(error, out, err);
        return tl::unexpected(status == static_cast<int>(CLI::ExitCodes::Success) ? 0
                                                                                  : kUsageError);
    }

    // `help` sets no command, so `cli.command` is still the default `Status`; returning here keeps
    // `run` from connecting.
    if (help->parsed()) {
        if (topics.empty()) {
            out << top_level_help(app);
        }
        for (const auto& topic : topics) {
            // Passing the program name as prefix makes the usage line read "quenda-cli status"
            // rather than just "status".
            out << app.get_subcommand(topic)->help(app.get_name());
        }
        return tl::unexpected(0);
    }
    return cli;
}

}  // namespace quenda::cli
