/*
 * Carries out the broker operations of a TWS session. Most of them follow one pattern: take a
 * shared reference to the client, send the request, and turn the answer or failure into the common
 * types, with TWS failures reported as configuration errors. The current account id is read afresh
 * for each order and position request, so switch_account affects the next call and not one already
 * running. After disconnect the client slot is empty, and operations that need the client fail at
 * their first step.
 */
#include "ibkr/handle.hpp"

#include <fmt/format.h>

#include "ibkr/snapshots.hpp"
#include "ibkr/types.hpp"
#include "quenda/diagnostics.hpp"
#include "quenda/limits.hpp"

namespace quenda::ibkr {
namespace {

// TWS confirms a cancellation with this message besides the Cancelled status.
constexpr std::int64_t kOrderCancelledNotice = 202;

}  // namespace

// Members are initialised in the order of their declaration, and quotes_ comes before client_. The
// feed therefore receives its copy before `client` is moved from; swapping the two declarations
// would hand it an empty pointer.
IbkrHandle::IbkrHandle(std::shared_ptr<std::atomic<bool>> shutdown,
                       std::shared_ptr<tws::Client> client, std::string account_id)
    : shutdown_(std::move(shutdown)),
      quotes_(std::make_shared<QuoteFeed>(client)),
      client_(std::move(client)),
      account_id_(std::move(account_id)) {}

Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) {
        return fail(Error::config("IBKR client disconnected"));
    }
    // The copy keeps the client alive for the caller's whole operation, even if disconnect empties
    // the slot meanwhile.
    return client_;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    // Returned by value, since switch_account may overwrite the string as soon as the lock is
    // released.
    return account_id_;
}

Result<std::string> IbkrHandle::place_order(const std::string& symbol, const std::string& side,
                                            double quantity, const std::string& order_type,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>& /*position_effect*/,
                                            const std::optional<std::string>& /*instrument_id*/) {
    // Converted before the client is touched, so an order that cannot be expressed for TWS fails
    // without using up an order id.
    auto order =
        order_to_ibkr(side, quantity, order_type, limit_price, time_in_force, account_id());
    if (!order) {
        return fail(order.error());
    }
    auto client = this->client();
    if (!client) {
        return fail(client.error());
    }
    const std::int64_t order_id = (*client)->next_order_id();
    if (auto placed = (*client)->place_order(order_id, tws::Contract::stock(symbol), *order);
        !placed) {
        return fail(Error::config(fmt::format("Failed to place order: {}", placed.error().text())));
    }
    return fmt::format("Order {} submitted", order_id);
}

// Sends the cancellation and then reads the order's answers until one settles the outcome. The
// account argument is ignored, as the order id alone goes to TWS.
Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_id) {
    const auto id = parse_order_id(order_id);
    if (!id) {
        return fail(Error::config(fmt::format("Invalid order ID: {}", order_id)));
    }
    auto client = this->client();
    if (!client) {
        return fail(client.error());
    }
    auto stream = (*client)->cancel_order(*id);
    if (!stream) {
        return fail(
            Error::config(fmt::format("Failed to cancel order: {}", stream.error().text())));
    }
    while (true) {
        // The limit applies to each wait, not to the whole loop: every item that arrives starts it
        // anew.
        auto item = stream->next_for(limits::kTwsAnswer);
        // No item on a stream that is still open means the time ran out. No item on an ended
        // stream is handled by the next check instead.
        if (!item && !stream->ended()) {
            return fail(Error::config(
                fmt::format("Failed to cancel order: timed out: TWS sent no answer within {} s",
                            limits::kTwsAnswer.count())));
        }
        if (!item || !*item) {
            break;
        }
        if (const auto* status = std::get_if<tws::OrderStatus>(&**item)) {
            if (status->status == "Cancelled" || status->status == "ApiCancelled") {
                break;
            }
            // Other statuses, such as PendingCancel, are only steps on the way, so the loop keeps
            // waiting.
            continue;
        }
        // An error TWS reports for this order before any cancelled status means the order was
        // not cancelled (unknown id, already filled); warnings and the confirmation are not.
        const auto& notice = std::get<tws::Notice>(**item);
        // After notice 202 the loop reads on, and the cancelled status or the end of the stream
        // finishes it.
        if (notice.code != kOrderCancelledNotice && !notice.is_warning()) {
            return fail(Error::config(fmt::format("Failed to cancel order: {}", notice.message)));
        }
    }
    return fmt::format("Order {} cancelled", *id);
}

// Not supported by position code; the error points the caller to the operation by symbol.
Result<std::string> IbkrHandle::close_position(const std::string& /*position_code*/,
                                               const std::string& symbol) {
    return fail(Error::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
    auto client = this->client();
    if (!client) {
        return fail(client.error());
    }
    auto descriptions = (*client)->matching_symbols(query);
    if (!descriptions) {
        return fail(
            Error::config(fmt::format("Symbol search failed: {}", descriptions.error().text())));
    }
    std::vector<SymbolSuggest> suggestions;
    // Two layers: the outer result tells whether the request failed, the inner optional whether an
    // answer came at all.
    if (!*descriptions) {
        return suggestions;  // the connection ended after the request: no answer is no match
    }
    suggestions.reserve((*descriptions)->size());
    for (const auto& description : **descriptions) {
        suggestions.push_back(suggest_from_ibkr(description));
    }
    return suggestions;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
    auto client = this->client();
    if (!client) {
        return fail(client.error());
    }
    auto details = (*client)->contract_details(tws::Contract::stock(symbol));
    if (!details) {
        return fail(
            Error::config(fmt::format("Contract details failed: {}", details.error().text())));
    }
    // Checked because front() below needs at least one entry. When TWS returns several contracts,
    // the first one is used.
    if (details->empty()) {
        return fail(Error::config(fmt::format("No contract found for {}", symbol)));
    }
    return instrument_from_ibkr(details->front());
}

Result<void> IbkrHandle::switch_account(const std::string& account_id) {
    // Exclusive, whereas account_id() takes the lock shared: readers do not block each other but
    // never see a half-written string.
    std::unique_lock lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

Result<void> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    auto client = this->client();
    if (!client) {
        return fail(client.error());
    }
    return quotes_->subscribe(*client, symbols);
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto client = this->client();
    if (!client) {
        return fail(client.error());
    }
    return fetch_positions(**client, account_id());
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto client = this->client();
    if (!client) {
        return fail(client.error());
    }
    // The fetch is given no account, unlike the one in get_positions. Only the order list is
    // returned and the rest of the snapshot is dropped.
    return fetch_open_orders(**client).orders;
}

// The order matters: the quotes are closed while the handle still holds the client, and the flag
// is set before the reference is dropped, so it is already up when the streams end because of that
// drop.
void IbkrHandle::disconnect() {
    quotes_->close();
    diagnostic("[ibkr] disconnect: setting shutdown flag");
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        // The lock covers only the move out of the slot. The reference is released after it, so
        // tearing down the connection does not hold up callers of client().
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    if (taken) {
        taken.reset();
        diagnostic("[ibkr] disconnect: client dropped, subscriptions will unblock");
    } else {
        // Reached on a second call, which finds the slot already empty.
        diagnostic("[ibkr] disconnect: client already gone");
    }
}

}  // namespace quenda::ibkr
