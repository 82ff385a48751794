#include "dxtrade/events.hpp"

#include <fmt/format.h>

#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

std::vector<BrokerEvent> price_updates(std::vector<PriceQuote>& quotes) {
    std::vector<BrokerEvent> events;
    events.reserve(quotes.size());
    for (PriceQuote& quote : quotes) {
        events.emplace_back(event::PriceUpdate{std::move(quote)});
    }
    return events;
}

template <typename Event>
std::vector<BrokerEvent> one(Event event) {
    std::vector<BrokerEvent> events;
    events.emplace_back(std::move(event));
    return events;
}

}  // namespace

Account into_normalized(DxTradeAccount account) {
    return Account{value_to_string(account.id),
                   std::move(account.accountCode),
                   account.paperMoney,
                   std::move(account.cashType),
                   std::move(account.tradeAssetTypes),
                   std::move(account.currency)};
}

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
    return std::visit(
        [](auto& m) -> std::vector<BrokerEvent> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, message::Accounts>) {
                event::Accounts accounts;
                accounts.accounts.reserve(m.accounts.size());
                for (DxTradeAccount& account : m.accounts) {
                    accounts.accounts.push_back(into_normalized(std::move(account)));
                }
                if (m.current) {
                    accounts.current = into_normalized(std::move(*m.current));
                }
                return one(std::move(accounts));
            } else if constexpr (std::is_same_v<M, message::AccountSwitched> ||
                                 std::is_same_v<M, message::AccountMetrics> ||
                                 std::is_same_v<M, message::Orders> ||
                                 std::is_same_v<M, message::Positions> ||
                                 std::is_same_v<M, message::Instruments> ||
                                 std::is_same_v<M, message::ShortLocateDestinations> ||
                                 std::is_same_v<M, message::ShortLocateUpdate>) {
                return one(std::move(m));  // the message is its event
            } else if constexpr (std::is_same_v<M, message::Quote> ||
                                 std::is_same_v<M, message::Trade> ||
                                 std::is_same_v<M, message::Summary>) {
                return price_updates(m.quotes);
            } else {
                static_assert(std::is_same_v<M, message::Unknown>);
                if (debug_enabled()) {
                    debug_line(fmt::format("[ws] Unhandled message type={} body={:.200}", m.type,
                                           compact_json(m.body)));
                }
                return {};
            }
        },
        message);
}

void apply_message(AppState& state, DxTradeMessage message) {
    for (BrokerEvent& event : into_broker_events(std::move(message))) {
        state.apply(std::move(event));
    }
}

}  // namespace quenda::dxtrade
