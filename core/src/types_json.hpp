#pragma once

// JSON readers of the broker-neutral records, for wire records that nest them (e.g. a push body
// holding `AccountMetrics`): each is the "object" decoding kind of its record.

#include <nlohmann/json.hpp>

#include "json_kinds.hpp"
#include "quenda/types.hpp"

namespace quenda {

json_kinds::Decoded<OrderLeg> read_order_leg(const nlohmann::json& value);
json_kinds::Decoded<Order> read_order(const nlohmann::json& value);
json_kinds::Decoded<PositionKey> read_position_key(const nlohmann::json& value);
json_kinds::Decoded<Position> read_position(const nlohmann::json& value);
json_kinds::Decoded<Instrument> read_instrument(const nlohmann::json& value);
json_kinds::Decoded<AccountMetrics> read_account_metrics(const nlohmann::json& value);

}  // namespace quenda
