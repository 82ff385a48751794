#pragma once

// The market-data requests of one connection and the delivery of their ticks. Ticks are the bulk
// of a busy connection's traffic, so they bypass the general routing: one lookup under a lock of
// their own, then a direct call of the request's sink outside that lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "tws/client.hpp"

namespace tws::detail {

class MarketDataRoutes {
  public:
    /// Registers the sink of request `req_id`; false once the connection has closed.
    bool add(std::int64_t req_id, MarketDataSink sink);
    /// Forgets request `req_id`; true when it was still live (TWS had not ended it).
    bool remove(std::int64_t req_id);
    /// True when `req_id` names a live market-data request.
    bool has(std::int64_t req_id) const;

    /// Delivers a tick, or a TWS message about a live request, to that request's sink. A message
    /// that ends the request is its sink's last call. False when the message concerns no live
    /// market-data request (ticks for a cancelled request are dropped and count as delivered).
    bool deliver(Message& message);

    /// Ends every request: with `reason` as the sinks' last call, or silently when the client
    /// was released. Later `add` calls fail.
    void close(const std::optional<Error>& reason);

  private:
    using SharedSink = std::shared_ptr<MarketDataSink>;

    SharedSink find(std::int64_t req_id) const;

    mutable std::mutex mutex_;
    bool closed_ = false;
    std::unordered_map<std::int64_t, SharedSink> sinks_;
};

/// TWS messages about a market-data request that leave it running: warnings, and the notices
/// that live data is missing while delayed or partial data keeps flowing.
bool keeps_market_data(const Notice& notice);

}  // namespace tws::detail
