// CLI11 2.1 inlines std::string moves that GCC 12 misreads as null dereferences when optimising.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "command_line.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "quenda/version.hpp"

namespace quenda::tui {

// Turns the command line into Options, or into an exit status when the run ends here. CLI11
// reports help, version and usage errors as exceptions, which are caught and mapped to text on the
// matching stream plus a status. Nothing is printed when parsing succeeds.
tl::expected<Options, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err) {
    constexpr const char* kProgram = "quenda-tui";
    CLI::App app("Quenda Trader terminal: live positions, orders, quotes and hotkey trading",
                 kProgram);
    app.set_version_flag("-V,--version", fmt::format("{} {}", kProgram, version_text()));
    Options options;
    // CLI11 keeps a reference to options.config and fills it during parse; without the flag it
    // stays empty.
    app.add_option("-c,--config", options.config, "Path to config file")->type_name("CONFIG");
    // The help and version exceptions derive from ParseError, so their handlers must come first.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return tl::unexpected(0);
    } catch (const CLI::CallForVersion&) {
        out << fmt::format("{} {}\n", kProgram, version_text());
        return tl::unexpected(0);
    } catch (const CLI::ParseError& error) {
        err << fmt::format("{}\nRun with --help for more information.\n", error.what());
        return tl::unexpected(2);
    }
    return options;
}

}  // namespace quenda::tui
