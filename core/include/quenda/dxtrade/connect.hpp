#pragma once

#include "quenda/config.hpp"
#include "quenda/error.hpp"
#include "quenda/session.hpp"

namespace quenda::dxtrade {

/// Logs in to the DXtrade web platform of `config`, takes the push channel's first snapshot and
/// returns the session.
Result<BrokerSession> connect(const Config& config);

}  // namespace quenda::dxtrade
