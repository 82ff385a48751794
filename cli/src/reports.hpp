#pragma once

#include <string>

#include "quenda/state.hpp"

// The fixed-layout text reports of the status, positions, orders and accounts commands. Each
// reads the state once and returns the whole report; every line ends with a newline.

namespace quenda::cli {

std::string status_report(const AppState& state);
std::string positions_report(const AppState& state);
/// Qty and Price come from the first leg; an order whose first leg gives none (Interactive
/// Brokers orders have no legs) shows its own `quantity` and `limitPrice`.
std::string orders_report(const AppState& state);
std::string accounts_report(const AppState& state);

}  // namespace quenda::cli
