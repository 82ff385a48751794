#pragma once

// The background streams of an Interactive Brokers session: position polling every 10 seconds,
// order updates as TWS pushes them, and account metrics on every P&L update.

#include <atomic>
#include <memory>

#include "ibkr/handle.hpp"
#include "quenda/broker.hpp"
#include "tws/client.hpp"

namespace quenda::ibkr {

class IbkrStreamer final : public BrokerStreamer {
  public:
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                 tws::Subscription<tws::Pnl> pnl_updates, std::shared_ptr<IbkrHandle> handle,
                 std::shared_ptr<std::atomic<bool>> shutdown);

    /// Starts the position-polling thread, which starts the order-update and P&L threads, and
    /// returns the event receiver with the polling thread; fails only when the system cannot
    /// start a thread.
    Result<EventStream> start() && override;

  private:
    tws::Subscription<tws::OrderUpdate> order_updates_;
    tws::Subscription<tws::Pnl> pnl_updates_;
    std::shared_ptr<IbkrHandle> handle_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
};

/// Sends one `Orders` event per open order or status of an order already seen, until the
/// shutdown flag is set, the subscription has ended or the receiver is gone.
void stream_order_updates(Sender<BrokerEvent> events,
                          tws::Subscription<tws::OrderUpdate> order_updates,
                          const std::shared_ptr<IbkrHandle>& handle,
                          const std::shared_ptr<std::atomic<bool>>& shutdown);

}  // namespace quenda::ibkr
