/*
 * Turns a decoded push message into broker events through one visitor, `emit_events`, which hands
 * each event to a callable. `into_broker_events` collects them in a vector and `apply_message`
 * feeds them to an `AppState`, so both see the same events in the same order. The visitor moves
 * payloads out of the message, which must not be read again afterwards.
 */
#include "dxtrade/events.hpp"

#include <fmt/format.h>

#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {

// An id of 42 becomes "42" and a null id becomes "", so a missing id does not stop the conversion.
Account into_normalized(DxTradeAccount account) {
    return Account{value_to_string(account.id),
                   std::move(account.accountCode),
                   account.paperMoney,
                   std::move(account.cashType),
                   std::move(account.tradeAssetTypes),
                   std::move(account.currency)};
}

namespace {

/// Hands the message's events, in order, to `emit`.
template <typename Emit>
void emit_events(DxTradeMessage& message, Emit emit) {
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, message::Accounts>) {
                event::Accounts accounts;
                accounts.accounts.reserve(m.accounts.size());
                for (DxTradeAccount& account : m.accounts) {
                    accounts.accounts.push_back(into_normalized(std::move(account)));
                }
                // Converted apart from the list; nothing here checks that the current account is
                // also in it.
                if (m.current) {
                    accounts.current = into_normalized(std::move(*m.current));
                }
                emit(std::move(accounts));
            } else if constexpr (std::is_same_v<M, message::AccountSwitched> ||
                                 std::is_same_v<M, message::AccountMetrics> ||
                                 std::is_same_v<M, message::Orders> ||
                                 std::is_same_v<M, message::Positions> ||
                                 std::is_same_v<M, message::Instruments> ||
                                 std::is_same_v<M, message::ShortLocateDestinations> ||
                                 std::is_same_v<M, message::ShortLocateUpdate>) {
                emit(std::move(m));  // the message is its event
            } else if constexpr (std::is_same_v<M, message::Quote> ||
                                 std::is_same_v<M, message::Trade> ||
                                 std::is_same_v<M, message::Summary>) {
                for (PriceQuote& quote : m.quotes) {
                    emit(event::PriceUpdate{std::move(quote)});
                }
            } else {
                // An alternative added to `DxTradeMessage` without its own branch stops the build
                // here instead of being logged as unhandled.
                static_assert(std::is_same_v<M, message::Unknown>);
                // `compact_json` writes the whole body before the format cuts it to 200
                // characters, so that work is done only when debugging is on.
                if (debug_enabled()) {
                    debug_line(fmt::format("[ws] Unhandled message type={} body={:.200}", m.type,
                                           compact_json(m.body)));
                }
            }
        },
        message);
}

}  // namespace

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
    std::vector<BrokerEvent> events;
    emit_events(message, [&](BrokerEvent event) { events.push_back(std::move(event)); });
    return events;
}

void apply_message(AppState& state, DxTradeMessage message) {
    // Each event is applied before the next one is built, with no vector in between.
    emit_events(message, [&](BrokerEvent event) { state.apply(std::move(event)); });
}

}  // namespace quenda::dxtrade
