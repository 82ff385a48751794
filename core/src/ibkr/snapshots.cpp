#include "ibkr/snapshots.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "ibkr/types.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::ibkr {

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account) {
    auto summary = client.request_account_summary("All", kSummaryTags);
    if (!summary) {
        return std::nullopt;
    }
    SummaryValues values;
    while (auto item = summary->next()) {
        if (!*item) {
            break;
        }
        add_summary_item(values, **item, account);
    }
    return metrics_from_summary(values);
}

std::vector<Position> fetch_positions(tws::Client& client, const std::string& account) {
    auto stream = client.request_positions();
    if (!stream) {
        diagnostic(fmt::format("[ibkr] failed to fetch positions: {}", stream.error().text()));
        return {};
    }
    std::vector<Position> positions;
    while (auto item = stream->next()) {
        if (!*item) {
            break;
        }
        if (auto position = position_from_ibkr(**item, account)) {
            positions.push_back(std::move(*position));
        }
    }
    return positions;
}

std::vector<Order> fetch_open_orders(tws::Client& client) {
    auto stream = client.request_all_open_orders();
    if (!stream) {
        diagnostic(fmt::format("[ibkr] failed to fetch open orders: {}", stream.error().text()));
        return {};
    }
    std::vector<Order> orders;
    std::unordered_map<std::int64_t, tws::OrderStatus> statuses;
    while (auto item = stream->next()) {
        if (!*item) {
            break;
        }
        if (auto* status = std::get_if<tws::OrderStatus>(&**item)) {
            statuses.insert_or_assign(status->order_id, std::move(*status));
            continue;
        }
        const auto& open = std::get<tws::OpenOrder>(**item);
        const auto found = statuses.find(open.order_id);
        orders.push_back(order_from_ibkr(open, found == statuses.end() ? nullptr : &found->second));
    }
    return orders;
}

}  // namespace quenda::ibkr
