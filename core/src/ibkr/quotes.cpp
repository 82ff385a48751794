/*
 * Keeps one market-data request per symbol and turns its ticks into price events. Each request
 * gets a generation number, and callbacks carrying an outdated number are ignored, so a late tick
 * or error cannot disturb a newer request. A tick goes from on_item through quote_from_tick to the
 * attached sender; an error goes to on_end, which may ask once more for delayed data. The mutex
 * guards the subscriptions, sender and flags, and is not held while calling the client or
 * destroying requests.
 */
#include "ibkr/quotes.hpp"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "quenda/diagnostics.hpp"

namespace quenda::ibkr {
namespace {

// "Requested market data is not subscribed." and "Requested market data requires additional
// subscription for API.": the live request failed for want of a subscription.
constexpr int kNotSubscribed = 354;
constexpr int kNeedsApiSubscription = 10089;

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Accepts the text only if all of it is one non-negative number: "1700" gives 1700000, while "17x"
// is refused because parsing stops before the end. The upper bound keeps the multiplication by
// 1000 from overflowing.
std::optional<std::int64_t> parse_epoch_seconds(std::string_view text) {
    std::int64_t seconds = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
    if (ec != std::errc() || ptr != end || text.empty() || seconds < 0 ||
        seconds > std::numeric_limits<std::int64_t>::max() / 1000) {
        return std::nullopt;
    }
    return seconds * 1000;
}

// Fills just the one price the tick carries and leaves the others empty, with the arrival time as
// its time. The negated comparison also turns away NaN, which a test for price <= 0 would let
// through.
std::optional<PriceQuote> price_quote(const std::string& symbol, const tws::TickPrice& tick,
                                      std::optional<double>& last, std::int64_t arrival_ms) {
    // TWS sends -1 (and sometimes 0) for "no price available"; that is no price to show.
    if (!(tick.price > 0)) {
        return std::nullopt;
    }
    PriceQuote quote{symbol, std::nullopt, std::nullopt, std::nullopt, arrival_ms};
    switch (tick.tick_type) {
        case tws::kBid:
        case tws::kDelayedBid:
            quote.bid = tick.price;
            break;
        case tws::kAsk:
        case tws::kDelayedAsk:
            quote.ask = tick.price;
            break;
        case tws::kLast:
        case tws::kDelayedLast:
            // Also remembered for the symbol, because a timestamp tick arrives without a price and
            // needs this one.
            quote.last = last = tick.price;
            break;
        default:
            return std::nullopt;
    }
    return quote;
}

// Pairs a trade time with the last trade price seen. With last at 10.5, the text "1700" gives a
// quote of 10.5 at 1700000 ms. Before the first trade price there is nothing to pair, so no quote
// results.
std::optional<PriceQuote> timestamp_quote(const std::string& symbol, const tws::TickString& tick,
                                          const std::optional<double>& last) {
    if (tick.tick_type != tws::kLastTimestamp && tick.tick_type != tws::kDelayedLastTimestamp) {
        return std::nullopt;
    }
    const auto time = parse_epoch_seconds(tick.value);
    if (!time || !last) {
        return std::nullopt;
    }
    return PriceQuote{symbol, std::nullopt, std::nullopt, last, time};
}

}  // namespace

// `last` is both input and output: the caller keeps it per symbol and passes the same object for
// each tick.
std::optional<PriceQuote> quote_from_tick(const std::string& symbol,
                                          const tws::MarketDataItem& item,
                                          std::optional<double>& last, std::int64_t arrival_ms) {
    if (const auto* price = std::get_if<tws::TickPrice>(&item)) {
        return price_quote(symbol, *price, last, arrival_ms);
    }
    if (const auto* text = std::get_if<tws::TickString>(&item)) {
        return timestamp_quote(symbol, *text, last);
    }
    return std::nullopt;
}

bool is_not_subscribed(int code) {
    return code == kNotSubscribed || code == kNeedsApiSubscription;
}

Result<void> QuoteFeed::subscribe(const std::shared_ptr<tws::Client>& client,
                                  const std::vector<std::string>& symbols) {
    Result<void> outcome;
    for (const auto& symbol : symbols) {
        // One failing symbol does not stop the others; the first error is kept and returned at the
        // end.
        if (auto requested = request(client, symbol, false); !requested && outcome) {
            outcome = std::move(requested);
        }
    }
    return outcome;
}

// Works in three steps: enter the symbol under the lock, send the request without it, then store
// the request under the lock again. The entry must exist before sending, since ticks may arrive
// before the call returns and on_item drops those without a matching entry. The lock is released
// in between because the callback takes it too.
Result<void> QuoteFeed::request(const std::shared_ptr<tws::Client>& client,
                                const std::string& symbol, bool retry) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // A symbol already entered counts as success without a second request. A retry skips that
        // test and takes over any entry made meanwhile.
        if (closed_ || (!retry && subscriptions_.contains(symbol))) {
            return {};
        }
        generation = next_generation_++;
        auto& entry = subscriptions_[symbol];
        entry.generation = generation;
        entry.retried = retry;
    }
    // The callback holds the feed weakly, so a pending request does not keep it alive, and ticks
    // arriving after its end are dropped.
    auto requested = client->request_market_data(
        tws::Contract::stock(symbol),
        [weak = weak_from_this(), symbol, generation](tws::Result<tws::MarketDataItem> item) {
            if (const auto feed = weak.lock()) {
                feed->on_item(symbol, generation, std::move(item));
            }
        });
    // Declared outside the locked block, so a request that is no longer wanted is destroyed after
    // the mutex is released.
    std::optional<tws::MarketDataRequest> unused;
    {
        std::lock_guard lock(mutex_);
        const auto it = subscriptions_.find(symbol);
        const bool current = it != subscriptions_.end() && it->second.generation == generation;
        if (!requested) {
            if (current) {
                // Removing the entry lets a later subscribe try the symbol again.
                subscriptions_.erase(it);
            }
            return fail(Error::config(fmt::format("Market data request for {} failed: {}", symbol,
                                                  requested.error().text())));
        }
        if (current) {
            it->second.request = std::move(*requested);
        } else {
            unused = std::move(*requested);  // ended or closed meanwhile: cancelled below
        }
    }
    return {};
}

void QuoteFeed::attach(Sender<BrokerEvent> events) {
    std::lock_guard lock(mutex_);
    // A closed feed takes no sender, so it cannot keep the event channel open.
    if (!closed_) {
        events_ = std::move(events);
    }
}

// The caller must hold the mutex and let the returned map go only after releasing it, because
// destroying the requests cancels them.
std::unordered_map<std::string, QuoteFeed::Subscription> QuoteFeed::take_all_locked() {
    std::unordered_map<std::string, Subscription> taken;
    taken.swap(subscriptions_);
    events_.reset();
    return taken;
}

void QuoteFeed::close() {
    // Outlives the locked block, so the requests are cancelled without the mutex held. With
    // closed_ set, a request still being sent finds its entry gone and is discarded.
    std::unordered_map<std::string, Subscription> cancelled;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cancelled = take_all_locked();
    }
}

void QuoteFeed::on_item(const std::string& symbol, std::uint64_t generation,
                        tws::Result<tws::MarketDataItem> item) {
    if (!item) {
        on_end(symbol, generation, item.error());
        return;
    }
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the
    // mutex is free by the time these requests are cancelled.
    std::unordered_map<std::string, Subscription> abandoned;
    std::lock_guard lock(mutex_);
    const auto it = subscriptions_.find(symbol);
    if (it == subscriptions_.end() || it->second.generation != generation) {
        return;
    }
    // Runs even when no sender is attached yet, because it records the last trade price for later
    // timestamps.
    auto quote = quote_from_tick(symbol, *item, it->second.last, now_ms());
    if (!quote || !events_) {
        return;
    }
    if (!events_->send(event::PriceUpdate{std::move(*quote)})) {
        // Nobody reads the quotes any more: stop them at TWS.
        abandoned = take_all_locked();
    }
}

// Decides everything under the lock, then talks to the client without it. A first refusal with
// code 354 removes the entry and requests the symbol again as a retry; a second 354 finds
// `retried` set and is only logged, so the exchange cannot go round in circles.
void QuoteFeed::on_end(const std::string& symbol, std::uint64_t generation,
                       const tws::Error& error) {
    const bool refused = error.kind() == tws::ErrorKind::Server;
    bool retry = false;
    bool ask_delayed = false;
    std::optional<tws::MarketDataRequest> ended;
    {
        std::lock_guard lock(mutex_);
        const auto it = subscriptions_.find(symbol);
        if (it == subscriptions_.end() || it->second.generation != generation) {
            return;
        }
        retry = refused && is_not_subscribed(error.code()) && !it->second.retried && !closed_;
        // Delayed data is asked for once per feed, however many symbols are refused; later
        // refusals only repeat their own request.
        ask_delayed = retry && !delayed_requested_;
        delayed_requested_ = delayed_requested_ || ask_delayed;
        // Moved out so that the ended request is destroyed after the lock is released.
        ended = std::move(it->second.request);
        subscriptions_.erase(it);
    }
    if (!refused) {
        return;  // the connection ended; the session's other streams end with it
    }
    // The feed holds the client weakly, so it does not delay the closing of the connection. If the
    // client is gone, no retry is made and the end is logged below.
    const auto client = client_.lock();
    if (retry && client) {
        if (ask_delayed) {
            diagnostic("[ibkr] live market data is not subscribed, requesting delayed data");
            (void)client->request_market_data_type(tws::MarketDataType::Delayed);
        }
        // Runs from a callback with no caller to return an error to, so a failure is logged.
        if (auto requested = request(client, symbol, true); !requested) {
            diagnostic(fmt::format("[ibkr] {}", requested.error().message()));
        }
        return;
    }
    diagnostic(fmt::format("[ibkr] market data for {} ended: {}", symbol, error.text()));
}

}  // namespace quenda::ibkr
