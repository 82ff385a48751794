#pragma once

#include <nlohmann/json.hpp>

#include "quenda/broker.hpp"

// A JSON picture of broker events for golden files: {"event": "<variant>", ...} with every
// present field of the carried records (absent optionals are left out).

namespace quenda::testing {

nlohmann::json event_json(const BrokerEvent& event);

}  // namespace quenda::testing
