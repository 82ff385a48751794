#pragma once

#include <vector>

#include "dxtrade/envelope_decoder.hpp"
#include "quenda/broker.hpp"
#include "quenda/state.hpp"

// From decoded push messages to broker events.

namespace quenda::dxtrade {

/// The broker-neutral account of a wire account; the id becomes its text (`value_to_string`).
Account into_normalized(DxTradeAccount account);

/// The events a message stands for, in order: one per message, except one `PriceUpdate` per
/// quote of a market-data message (none for an empty list, so none for `Summary`) and none for
/// `Unknown`, which is reported with a "[ws] Unhandled message" debug line instead.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);

/// Applies the message's events to `state`, in order.
void apply_message(AppState& state, DxTradeMessage message);

}  // namespace quenda::dxtrade
