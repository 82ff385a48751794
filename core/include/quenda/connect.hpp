#pragma once

#include "quenda/config.hpp"
#include "quenda/error.hpp"
#include "quenda/session.hpp"

namespace quenda {

/// Connects through the backend that `config.broker.broker_type` names.
Result<BrokerSession> connect(const Config& config);

}  // namespace quenda
