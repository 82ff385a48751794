#pragma once

#include <ostream>

#include "command_line.hpp"
#include "quenda/config.hpp"
#include "quenda/error.hpp"
#include "quenda/session.hpp"
#include "quenda/state.hpp"

namespace quenda::cli {

/// Prints the report of a report command from the connected session's state.
void print_report(Command command, const AppState& state, std::ostream& out);

/// Loads the configuration, connects and runs the command; returns the process's exit status.
/// Reports and dumps go to `out`, progress and failure lines to `err`.
int run(const Cli& cli, std::ostream& out, std::ostream& err);

}  // namespace quenda::cli
