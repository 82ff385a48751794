#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

namespace quenda::tui {

struct Options {
    std::optional<std::string> config;  ///< the -c/--config path
    bool operator==(const Options&) const = default;
};

/// Parses `argv`. When the run ends here (help, version, a usage error) the text is written to
/// `out` / `err` and the result is the exit status: 0 for help and version, 2 for an error.
tl::expected<Options, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err);

}  // namespace quenda::tui
