#pragma once

// JSON decoding of the broker-neutral records.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_kinds.hpp"
#include "quenda/error.hpp"
#include "quenda/types.hpp"

namespace quenda {

// JSON decoding, all-or-nothing per call: any member of any element that does not fit its
// decoding kind fails the whole call with `Error::Json`, whose text names the member (e.g.
// "invalid type: string \"x\", expected f64 at `[2].legs[0].price`"). One object decodes into a
// record; the list functions take a JSON array of objects. Members that are not listed are
// ignored. A member given twice in one object cannot be seen in a DOM: parse the text with
// `parse_json` (or use the `_text` functions), which rejects it.

/// Parses one JSON text, failing on a member name given twice in one object ("duplicate field
/// `orderId`"), at any depth, and on nesting deeper than 128 arrays and objects.
Result<nlohmann::json> parse_json(std::string_view text);

Result<Order> decode_order(const nlohmann::json& value);
Result<OrderLeg> decode_order_leg(const nlohmann::json& value);
Result<Position> decode_position(const nlohmann::json& value);
Result<PositionKey> decode_position_key(const nlohmann::json& value);
Result<Instrument> decode_instrument(const nlohmann::json& value);
Result<AccountMetrics> decode_account_metrics(const nlohmann::json& value);
Result<std::vector<Order>> decode_orders(const nlohmann::json& value);
Result<std::vector<Position>> decode_positions(const nlohmann::json& value);
Result<std::vector<Instrument>> decode_instruments(const nlohmann::json& value);
/// `parse_json` followed by the list decoding.
Result<std::vector<Order>> decode_orders_text(std::string_view text);
Result<std::vector<Position>> decode_positions_text(std::string_view text);
Result<std::vector<Instrument>> decode_instruments_text(std::string_view text);

// Readers for wire records that nest a record (e.g. a push body holding `AccountMetrics`): each is
// the "object" decoding kind of its record.
json_kinds::Decoded<OrderLeg> read_order_leg(const nlohmann::json& value);
json_kinds::Decoded<Order> read_order(const nlohmann::json& value);
json_kinds::Decoded<PositionKey> read_position_key(const nlohmann::json& value);
json_kinds::Decoded<Position> read_position(const nlohmann::json& value);
json_kinds::Decoded<Instrument> read_instrument(const nlohmann::json& value);
json_kinds::Decoded<AccountMetrics> read_account_metrics(const nlohmann::json& value);

}  // namespace quenda
