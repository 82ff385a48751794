#include "ibkr/snapshots.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ibkr/types.hpp"
#include "peer_text.hpp"
#include "quenda/diagnostics.hpp"
#include "quenda/limits.hpp"

namespace quenda::ibkr {
namespace {

/// Reads `stream` to its end, handing each item to `take`. An item TWS sent but that could not be
/// decoded is skipped with one line naming `what` and why; the frames are length-delimited, so
/// the items after it are intact. Any other error ends the snapshot, as does
/// `limits::kTwsAnswer` without a next item, which is said on standard error.
template <typename T, typename Take>
void read_snapshot(tws::Subscription<T>& stream, std::string_view what, Take take) {
    while (true) {
        auto item = stream.next_for(limits::kTwsAnswer);
        if (!item) {
            if (!stream.ended()) {
                diagnostic(fmt::format("[ibkr] {}: no answer from TWS within {} s", what,
                                       limits::kTwsAnswer.count()));
            }
            return;
        }
        if (!*item) {
            if (item->error().kind() != tws::ErrorKind::Protocol) {
                return;
            }
            diagnostic(fmt::format("[ibkr] {}: skipped one record TWS sent: {}", what,
                                   cut_peer_text(item->error().text())));
            continue;
        }
        take(std::move(**item));
    }
}

/// Collects records in chunks and hands them over as one vector of exactly their number. A
/// chunk is larger than the allocator's threshold for mapping memory of its own, so each one goes
/// back to the system as soon as its records have moved on: a large snapshot never holds the two
/// copies a doubling vector holds while it grows.
template <typename T>
class ChunkedList {
  public:
    void push_back(T value) {
        if (chunks_.empty() || chunks_.back().size() == kChunk) {
            chunks_.emplace_back().reserve(kChunk);
        }
        chunks_.back().push_back(std::move(value));
        ++size_;
    }

    std::vector<T> take() && {
        if (chunks_.size() == 1) {
            return std::move(chunks_.front());  // pages past its records were never touched
        }
        std::vector<T> all;
        all.reserve(size_);
        for (std::vector<T>& chunk : chunks_) {
            std::move(chunk.begin(), chunk.end(), std::back_inserter(all));
            chunk = std::vector<T>();
        }
        return all;
    }

  private:
    static constexpr std::size_t kChunk = 1024;
    std::vector<std::vector<T>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account) {
    auto summary = client.request_account_summary("All", kSummaryTags);
    if (!summary) {
        return std::nullopt;
    }
    SummaryValues values;
    read_snapshot(*summary, "account summary", [&](const tws::AccountSummary& item) {
        add_summary_item(values, item, account);
    });
    return metrics_from_summary(values);
}

std::vector<Position> fetch_positions(tws::Client& client, const std::string& account) {
    auto stream = client.request_positions();
    if (!stream) {
        diagnostic(fmt::format("[ibkr] failed to fetch positions: {}", stream.error().text()));
        return {};
    }
    ChunkedList<Position> positions;
    read_snapshot(*stream, "positions", [&](const tws::Position& item) {
        if (auto position = position_from_ibkr(item, account)) {
            positions.push_back(std::move(*position));
        }
    });
    return std::move(positions).take();
}

OpenOrders fetch_open_orders(tws::Client& client) {
    auto stream = client.request_all_open_orders();
    if (!stream) {
        diagnostic(fmt::format("[ibkr] failed to fetch open orders: {}", stream.error().text()));
        return {};
    }
    ChunkedList<Order> orders;
    std::vector<std::int64_t> client_ids;
    std::map<std::pair<std::int64_t, std::int64_t>, tws::OrderStatus> statuses;  // client, id
    read_snapshot(*stream, "open orders", [&](tws::OpenOrderItem item) {
        if (auto* status = std::get_if<tws::OrderStatus>(&item)) {
            statuses.insert_or_assign({status->client_id, status->order_id}, std::move(*status));
            return;
        }
        const auto& open = std::get<tws::OpenOrder>(item);
        const auto found = statuses.find({open.order.client_id, open.order_id});
        orders.push_back(order_from_ibkr(open, found == statuses.end() ? nullptr : &found->second));
        client_ids.push_back(open.order.client_id);
    });
    return OpenOrders{std::move(orders).take(), std::move(client_ids)};
}

}  // namespace quenda::ibkr
