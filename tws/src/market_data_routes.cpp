/*
 * Hands ticks and request-related notices to the sink registered for their request id. add() and
 * remove() maintain the map, deliver() looks a sink up and calls it, and close() empties the map
 * for good. Sinks are held by shared pointer and called after mutex_ is released, so a sink may
 * call back into this class and a concurrent remove() cannot destroy it in mid-call.
 */
#include "market_data_routes.hpp"

#include <utility>
#include <vector>

namespace tws::detail {

namespace {

// "Requested market data is not subscribed. Displaying delayed market data."
constexpr std::int64_t kDisplayingDelayed = 10167;
// "Part of requested market data is not subscribed. Subscription-independent ticks are still
// active."
constexpr std::int64_t kPartlySubscribed = 10090;

/// A tick message as a market-data item with its request id; nullopt for every other message.
std::optional<std::pair<std::int64_t, MarketDataItem>> as_tick(Message& message) {
    return std::visit(
        [](auto& m) -> std::optional<std::pair<std::int64_t, MarketDataItem>> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, TickPrice> || std::is_same_v<M, TickSize> ||
                          std::is_same_v<M, TickString> || std::is_same_v<M, TickReqParams>) {
                const std::int64_t req_id = m.req_id;
                return std::pair(req_id, MarketDataItem(std::move(m)));
            } else {
                return std::nullopt;
            }
        },
        message);
}

}  // namespace

bool keeps_market_data(const Notice& notice) {
    return notice.is_warning() || notice.code == kDisplayingDelayed ||
           notice.code == kPartlySubscribed;
}

bool MarketDataRoutes::add(std::int64_t req_id, MarketDataSink sink) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    // A second add() with the same id replaces the first sink, which gets no final call.
    sinks_.insert_or_assign(req_id, std::make_shared<MarketDataSink>(std::move(sink)));
    return true;
}

// A deliver() that has already looked the sink up can still call it after this returns.
bool MarketDataRoutes::remove(std::int64_t req_id) {
    std::lock_guard lock(mutex_);
    return sinks_.erase(req_id) > 0;
}

bool MarketDataRoutes::has(std::int64_t req_id) const {
    std::lock_guard lock(mutex_);
    return sinks_.contains(req_id);
}

MarketDataRoutes::SharedSink MarketDataRoutes::find(std::int64_t req_id) const {
    std::lock_guard lock(mutex_);
    const auto it = sinks_.find(req_id);
    return it == sinks_.end() ? nullptr : it->second;
}

bool MarketDataRoutes::deliver(Message& message) {
    // Nothing is moved out of the message on a path that returns false, so the caller can still
    // route it elsewhere.
    if (auto tick = as_tick(message)) {
        if (const auto sink = find(tick->first)) {
            (*sink)(std::move(tick->second));
        }
        return true;
    }
    auto* notice = std::get_if<Notice>(&message);
    if (!notice || notice->id < 0) {
        return false;
    }
    if (keeps_market_data(*notice)) {
        const auto sink = find(notice->id);
        if (!sink) {
            return false;
        }
        (*sink)(MarketDataItem(std::move(*notice)));
        return true;
    }
    SharedSink sink;
    {
        std::lock_guard lock(mutex_);
        const auto it = sinks_.find(notice->id);
        if (it == sinks_.end()) {
            return false;
        }
        // Taken out of the map before its last call, so a later lookup misses it and a following
        // remove() returns false.
        sink = std::move(it->second);
        sinks_.erase(it);
    }
    (*sink)(tl::unexpected(notice->to_error()));
    return true;
}

void MarketDataRoutes::close(const std::optional<Error>& reason) {
    std::unordered_map<std::int64_t, SharedSink> ended;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Setting closed_ and emptying the map under one lock leaves no gap in which add() could
        // register a sink that never hears of the end.
        ended.swap(sinks_);
    }
    if (!reason) {
        return;
    }
    for (auto& [req_id, sink] : ended) {
        (*sink)(tl::unexpected(*reason));
    }
}

}  // namespace tws::detail
