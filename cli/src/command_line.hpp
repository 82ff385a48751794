#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

namespace quenda::cli {

/// The five commands, in the order the help lists them.
enum class Command { Status, Positions, Orders, Accounts, ProbeHistory };

/// A parsed command line.
struct Cli {
    std::optional<std::string> config;  ///< the -c/--config path
    Command command = Command::Status;

    bool operator==(const Cli&) const = default;
};

/// Parses `argv`. When the run ends at the command line (help, version, a usage error) the
/// output is already written to `out` / `err` and the result is the exit status: 0 for help and
/// version, 2 for every error.
tl::expected<Cli, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err);

}  // namespace quenda::cli
