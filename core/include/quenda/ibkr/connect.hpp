#pragma once

#include "quenda/config.hpp"
#include "quenda/error.hpp"
#include "quenda/session.hpp"

namespace quenda::ibkr {

/// Connects to TWS / IB Gateway, takes the first snapshot and returns the session.
Result<BrokerSession> connect(const Config& config);

}  // namespace quenda::ibkr
