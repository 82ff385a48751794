#pragma once

// Quotes of an Interactive Brokers session: one TWS market-data request per subscribed symbol,
// whose ticks become `PriceUpdate` events on the session's event channel.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quenda/broker.hpp"
#include "tws/client.hpp"

namespace quenda::ibkr {

/// The price update one market-data item gives for `symbol`: bid, ask or last (live or
/// delayed) with `arrival_ms` as its time, or the last price again with the time of the trade
/// when the last-trade timestamp arrives. Nothing for sizes, parameters, notices, other tick
/// types, prices TWS marks as unavailable (-1 or 0) and unreadable timestamps. `last` is the
/// symbol's latest last price, kept between calls.
std::optional<PriceQuote> quote_from_tick(const std::string& symbol,
                                          const tws::MarketDataItem& item,
                                          std::optional<double>& last, std::int64_t arrival_ms);

/// TWS errors saying that live data for the contract is not subscribed, so that delayed data is
/// worth asking for.
bool is_not_subscribed(int code);

/// The quote subscriptions of one connection. Ticks arrive on the TWS reader thread and are sent
/// as events once `attach` has given the feed a sender; before that, and after the receiver is
/// gone, they are dropped.
class QuoteFeed : public std::enable_shared_from_this<QuoteFeed> {
  public:
    explicit QuoteFeed(std::weak_ptr<tws::Client> client) : client_(std::move(client)) {}

    /// Requests market data for each symbol not subscribed yet. Every symbol is tried; the first
    /// failure is returned.
    Result<void> subscribe(const std::shared_ptr<tws::Client>& client,
                           const std::vector<std::string>& symbols);
    /// Sends the updates from now on to `events`.
    void attach(Sender<BrokerEvent> events);
    /// Cancels every subscription at TWS and lets go of the sender; later ticks are dropped and
    /// later subscriptions refused.
    void close();

  private:
    struct Subscription {
        std::uint64_t generation = 0;  ///< tells a request from the one that replaced it
        std::optional<tws::MarketDataRequest> request;
        std::optional<double> last;
        bool retried = false;  ///< already requested again after "not subscribed"
    };

    Result<void> request(const std::shared_ptr<tws::Client>& client, const std::string& symbol,
                         bool retry);
    void on_item(const std::string& symbol, std::uint64_t generation,
                 tws::Result<tws::MarketDataItem> item);
    void on_end(const std::string& symbol, std::uint64_t generation, const tws::Error& error);
    /// Takes every subscription out, to be destroyed (and so cancelled) outside the lock.
    std::unordered_map<std::string, Subscription> take_all_locked();

    std::weak_ptr<tws::Client> client_;
    std::mutex mutex_;
    std::optional<Sender<BrokerEvent>> events_;
    std::unordered_map<std::string, Subscription> subscriptions_;
    std::uint64_t next_generation_ = 1;
    bool delayed_requested_ = false;
    bool closed_ = false;
};

}  // namespace quenda::ibkr
