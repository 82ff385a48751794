#pragma once

// The background streams of an Interactive Brokers session: position polling every 10 seconds,
// order updates as TWS pushes them, and account metrics on every P&L update.

#include <atomic>
#include <memory>

#include "ibkr/handle.hpp"
#include "ibkr/snapshots.hpp"
#include "quenda/broker.hpp"
#include "tws/client.hpp"

namespace quenda::ibkr {

class IbkrStreamer final : public BrokerStreamer {
  public:
    /// `open_orders` is the order list of the session's snapshot, which order updates change.
    IbkrStreamer(OpenOrders open_orders, tws::Subscription<tws::OrderUpdate> order_updates,
                 tws::Subscription<tws::Pnl> pnl_updates, std::shared_ptr<IbkrHandle> handle,
                 std::shared_ptr<std::atomic<bool>> shutdown);

    /// Starts the position-polling thread, which starts the order-update and P&L threads, and
    /// returns the event receiver with the polling thread; fails only when the system cannot
    /// start a thread.
    Result<EventStream> start() && override;

  private:
    OpenOrders open_orders_;
    tws::Subscription<tws::OrderUpdate> order_updates_;
    tws::Subscription<tws::Pnl> pnl_updates_;
    std::shared_ptr<IbkrHandle> handle_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
};

/// Sends one `Orders` event per open order or status of an order already seen, until the
/// shutdown flag is set, the subscription has ended or the receiver is gone. Each event holds the
/// whole order list: `open_orders` with every update applied.
void stream_order_updates(Sender<BrokerEvent> events, OpenOrders open_orders,
                          tws::Subscription<tws::OrderUpdate> order_updates,
                          const std::shared_ptr<IbkrHandle>& handle,
                          const std::shared_ptr<std::atomic<bool>>& shutdown);

}  // namespace quenda::ibkr
