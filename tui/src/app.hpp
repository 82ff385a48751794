#pragma once

#include "command_line.hpp"

namespace quenda::tui {

/// Loads the configuration, connects on a connecting screen and runs the trading screen until
/// the user quits; returns the process's exit status. Error lines go to standard error once the
/// terminal is restored.
int run_app(const Options& options);

}  // namespace quenda::tui
