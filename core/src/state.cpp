/*
 * Folds broker events into the application state, one event at a time through `apply`, which hands
 * each payload to its handler. The current account decides what is shown: orders and positions
 * that name an account wait in pending maps while no account is current, and metrics are cached by
 * account id. Instruments, quotes and short locate requests are stored by position, with indexes
 * that lead from a key to that position. Instruments sharing an id are also chained in position
 * order, which lets a position without a symbol take it from the first instrument with its id.
 */
#include "quenda/state.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "debug_form.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda {
namespace {

// Moves the value out of the map and erases its entry; the result is empty when the key is not
// there.
template <typename Map>
auto take_entry(Map& map, const std::string& key) {
    std::optional<typename Map::mapped_type> taken;
    if (auto found = map.find(key); found != map.end()) {
        taken = std::move(found->second);
        map.erase(found);
    }
    return taken;
}

std::optional<AccountMetrics> cached_metrics(
    const std::unordered_map<std::string, AccountMetrics>& cache, const std::string& account_id) {
    if (auto found = cache.find(account_id); found != cache.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<std::string> id_of(const std::optional<Account>& account) {
    if (!account) {
        return std::nullopt;
    }
    return account->id;
}

}  // namespace

std::optional<std::string> AppState::current_account_id() const {
    return id_of(current_account_);
}

// An empty id means the event names no account and counts as a match, and so does any id while no
// account is current. Handlers that must hold data back in that second case have to test for it
// before calling this.
bool AppState::is_current_account(std::string_view account_id) const {
    return account_id.empty() || !current_account_ || current_account_->id == account_id;
}

void AppState::apply(BrokerEvent event) {
    const bool debug = debug_enabled();
    std::visit(
        [this, debug](auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, event::Accounts>) {
                apply_accounts(std::move(payload), debug);
            } else if constexpr (std::is_same_v<Payload, event::AccountSwitched>) {
                apply_account_switched(std::move(payload), debug);
            } else if constexpr (std::is_same_v<Payload, event::AccountMetrics>) {
                apply_account_metrics(std::move(payload), debug);
            } else if constexpr (std::is_same_v<Payload, event::Orders>) {
                apply_orders(std::move(payload));
            } else if constexpr (std::is_same_v<Payload, event::Positions>) {
                apply_positions(std::move(payload));
            } else if constexpr (std::is_same_v<Payload, event::Instruments>) {
                apply_instruments(std::move(payload), debug);
            } else if constexpr (std::is_same_v<Payload, event::PriceUpdate>) {
                apply_price_update(std::move(payload), debug);
            } else if constexpr (std::is_same_v<Payload, event::ShortLocateDestinations>) {
                apply_short_locate_destinations(std::move(payload), debug);
            } else if constexpr (std::is_same_v<Payload, event::ShortLocateUpdate>) {
                apply_short_locate_update(std::move(payload), debug);
            } else {
                // Ticks change nothing here. The assertion makes the build fail when an
                // alternative is added to the event variant without a branch above.
                static_assert(std::is_same_v<Payload, event::Tick>);
            }
        },
        event);
}

void AppState::apply_accounts(event::Accounts&& event, bool debug) {
    // Both ids are copied before `event.current` is moved from below.
    const std::optional<std::string> old_id = current_account_id();
    const std::optional<std::string> new_id = id_of(event.current);
    if (debug) {
        debug_line(fmt::format("[state] ACCOUNTS: old_current={} new_current={} available={}",
                               debug_form(old_id), debug_form(new_id), event.accounts.size()));
    }
    // A refresh that names the same account keeps its metrics, positions and orders. On a change
    // they belong to the old account, so the lists are emptied and the metrics come from the
    // cache, or become empty when nothing is cached.
    if (old_id != new_id) {
        metrics_ = new_id ? cached_metrics(metrics_cache_, *new_id) : std::nullopt;
        positions_.clear();
        orders_.clear();
        if (debug) {
            debug_line(
                fmt::format("[state] Account changed — metrics_cached={}", metrics_.has_value()));
        }
    }
    current_account_ = std::move(event.current);
    accounts_ = std::move(event.accounts);
    if (new_id) {
        if (auto buffered = take_entry(pending_positions_, *new_id)) {
            // Symbols are filled in now rather than when the list was buffered, because
            // instruments may have arrived in between.
            fill_missing_symbols(*buffered);
            if (debug) {
                debug_line(fmt::format("[state] Applying {} buffered positions for account {}",
                                       buffered->size(), *new_id));
            }
            positions_ = std::move(*buffered);
        }
        if (auto buffered = take_entry(pending_orders_, *new_id)) {
            if (debug) {
                debug_line(fmt::format("[state] Applying {} buffered orders for account {}",
                                       buffered->size(), *new_id));
            }
            orders_ = std::move(*buffered);
        }
    }
    // Lists buffered for other accounts are dropped too, even if the event names no current
    // account.
    pending_positions_.clear();
    pending_orders_.clear();
}

void AppState::apply_account_switched(event::AccountSwitched&& event, bool debug) {
    const std::optional<std::string> old_id = current_account_id();
    if (debug) {
        debug_line(fmt::format("[state] ACCOUNT_SWITCHED: old={} new={}", debug_form(old_id),
                               event.accountId));
    }
    const auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                    [&](const Account& a) { return a.id == event.accountId; });
    // An id missing from the last account list leaves the whole state as it was.
    if (found == accounts_.end()) {
        if (debug) {
            debug_line(
                fmt::format("[state] ACCOUNT_SWITCHED: account {} not found in accounts list",
                            event.accountId));
        }
        return;
    }
    const bool same = old_id == event.accountId;
    current_account_ = *found;
    metrics_ = cached_metrics(metrics_cache_, event.accountId);
    // Switching to the account that is already current keeps its lists; for a different one they
    // start empty until new events fill them.
    if (!same) {
        positions_.clear();
        orders_.clear();
    }
    if (debug) {
        debug_line(fmt::format("[state] Switched to account {}, same={}, metrics_cached={}",
                               event.accountId, same, metrics_.has_value()));
    }
}

void AppState::apply_account_metrics(event::AccountMetrics&& event, bool debug) {
    const bool matches = is_current_account(event.accountId);
    if (debug) {
        debug_line(fmt::format("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
                               debug_form(event.accountId), debug_form(current_account_id()),
                               matches));
    }
    // Cached for other accounts as well, so that a later switch can show their metrics at once.
    // This copy must be taken before the move below.
    if (!event.accountId.empty()) {
        metrics_cache_.insert_or_assign(event.accountId, event.metrics);
    }
    if (matches) {
        if (debug) {
            const AccountMetrics& m = event.metrics;
            debug_line(fmt::format("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                                   debug_form(m.equity), debug_form(m.stockBuyingPower),
                                   debug_form(m.openPl), debug_form(m.dayClosedPl)));
        }
        metrics_ = std::move(event.metrics);
    }
}

// An event with an id is buffered while no account is current, and a later one for the same
// account replaces the earlier. Otherwise a matching event replaces the whole list, and one for
// another account is ignored.
void AppState::apply_orders(event::Orders&& event) {
    if (!current_account_ && !event.accountId.empty()) {
        pending_orders_.insert_or_assign(std::move(event.accountId), std::move(event.orders));
    } else if (is_current_account(event.accountId)) {
        orders_ = std::move(event.orders);
    }
}

void AppState::apply_positions(event::Positions&& event) {
    // Same routing as in `apply_orders`. Buffered lists are stored as they came; `apply_accounts`
    // fills in their symbols when it takes them over.
    if (!current_account_ && !event.accountId.empty()) {
        pending_positions_.insert_or_assign(std::move(event.accountId), std::move(event.positions));
    } else if (is_current_account(event.accountId)) {
        fill_missing_symbols(event.positions);
        positions_ = std::move(event.positions);
    }
}

void AppState::apply_instruments(event::Instruments&& event, bool debug) {
    std::vector<Instrument>& batch = event.instruments;
    // The position at which this batch's additions begin. With 100 instruments stored and a batch
    // of 3, one of them replacing an entry, `first_new` is 100 and the size becomes 102.
    const std::size_t first_new = instruments_.size();
    // A batch adds at most its size to each index.
    instrument_by_symbol_.reserve(first_new + batch.size());
    instruments_by_id_.reserve(first_new + batch.size());
    for (Instrument& instrument : batch) {
        if (debug) {
            debug_line(fmt::format("[state] INSTRUMENT sym={} additionalFields={}",
                                   debug_form(instrument.symbol),
                                   debug_form(instrument.additionalFields)));
        }
        put_instrument(instrument);
    }
    instruments_.keep(std::move(batch), first_new);
}

namespace {

/// The end of a chain of instrument positions.
constexpr std::uint32_t kNoPosition = UINT32_MAX;

}  // namespace

// The index holds hashes and positions, and the callback supplies the text to compare.
// Dereferencing the symbol is valid because `put_instrument` indexes only entries that have one,
// and replaces such an entry only by one with the same symbol.
const KeyIndex<AppState::NoExtra>::Slot* AppState::find_instrument(std::string_view symbol,
                                                                   std::uint32_t hash) const {
    return instrument_by_symbol_.find(symbol, hash, [this](std::uint32_t at) -> std::string_view {
        return *instruments_.at(at).symbol;
    });
}

const Instrument* AppState::instrument(std::string_view symbol) const {
    const auto* slot = find_instrument(symbol, KeyIndex<NoExtra>::hash_of(symbol));
    return slot != nullptr ? &instruments_.at(slot->at) : nullptr;
}

// Keeps one entry per symbol, plus a single entry shared by all instruments without a symbol. A
// replacement stays at its old position, so the positions held in the symbol index and the id
// chains remain valid.
void AppState::put_instrument(Instrument& incoming) {
    std::optional<std::size_t> existing = instrument_without_symbol_;
    std::uint32_t symbol_hash = 0;
    if (incoming.symbol) {
        symbol_hash = KeyIndex<NoExtra>::hash_of(*incoming.symbol);
        const auto* slot = find_instrument(*incoming.symbol, symbol_hash);
        existing = slot != nullptr ? std::optional<std::size_t>(slot->at) : std::nullopt;
    }
    if (existing) {
        const auto at = static_cast<std::uint32_t>(*existing);
        Instrument& entry = instruments_.at(at);
        // With an unchanged id the chain is still right and needs no relinking.
        if (entry.id == incoming.id) {
            entry = std::move(incoming);
            return;
        }
        // Unlinking reads the old id from the entry and linking reads the new one, so the
        // overwrite has to happen between the two calls.
        unindex_instrument_id(at);
        entry = std::move(incoming);
        index_instrument_id(at);
        return;
    }
    const auto at = static_cast<std::uint32_t>(instruments_.size());
    instruments_.append(incoming);
    // Both link vectors grow together with `instruments_`, so that every instrument position is a
    // valid index into them. This must come before `index_instrument_id`, which writes the links.
    next_with_same_id_.push_back(kNoPosition);
    previous_with_same_id_.push_back(kNoPosition);
    if (incoming.symbol) {
        instrument_by_symbol_.insert(symbol_hash, at);
    } else {
        instrument_without_symbol_ = at;
    }
    index_instrument_id(at);
}

// Links position `at` into the chain of entries with its id, sorted by position. The slot holds
// the ends of the chain: `at` is the lowest position and `extra` the highest. With chain 2, 5, 9,
// adding 12 moves `extra` to 12, adding 0 moves `at` to 0, and adding 7 walks from 2 to 5 and
// links between 5 and 9. The entry must not be in a chain already.
void AppState::index_instrument_id(std::uint32_t at) {
    const OptionalText& id = instruments_.at(at).id;
    if (!id) {
        return;
    }
    const auto id_at = [this](std::uint32_t entry) -> std::string_view {
        return *instruments_.at(entry).id;
    };
    const std::uint32_t hash = KeyIndex<std::uint32_t>::hash_of(*id);
    auto* slot = instruments_by_id_.find(*id, hash, id_at);
    std::uint32_t before = kNoPosition;
    std::uint32_t after = kNoPosition;
    if (slot == nullptr) {
        slot = &instruments_by_id_.insert(hash, at);
        slot->extra = at;
    } else if (at > slot->extra) {
        // Newly appended instruments take this path if their id is known, since theirs is the
        // highest position. The branches below serve replaced entries that changed their id.
        before = std::exchange(slot->extra, at);
    } else if (at < slot->at) {
        after = std::exchange(slot->at, at);
    } else {
        before = slot->at;
        // The walk stops inside the chain, because `extra` is higher than `at` in this branch. Its
        // cost grows with the number of entries sharing the id.
        while (next_with_same_id_[before] < at) {
            before = next_with_same_id_[before];
        }
        after = next_with_same_id_[before];
    }
    previous_with_same_id_[at] = before;
    next_with_same_id_[at] = after;
    if (before != kNoPosition) {
        next_with_same_id_[before] = at;
    }
    if (after != kNoPosition) {
        previous_with_same_id_[after] = at;
    }
}

// Takes position `at` out of the chain for its id. The entry must still carry the id it was linked
// under, as the lookup compares against the text stored at the slot's first position.
void AppState::unindex_instrument_id(std::uint32_t at) {
    const OptionalText& id = instruments_.at(at).id;
    if (!id) {
        return;
    }
    const auto id_at = [this](std::uint32_t entry) -> std::string_view {
        return *instruments_.at(entry).id;
    };
    auto* slot = instruments_by_id_.find(*id, KeyIndex<std::uint32_t>::hash_of(*id), id_at);
    const std::uint32_t before = std::exchange(previous_with_same_id_[at], kNoPosition);
    const std::uint32_t after = std::exchange(next_with_same_id_[at], kNoPosition);
    // No neighbour on either side means this was the sole entry with the id, so the slot goes as
    // well.
    if (before == kNoPosition && after == kNoPosition) {
        instruments_by_id_.erase(slot);
        return;
    }
    // Removing an end moves the slot's matching end inwards. Taking 2 out of 2, 5, 9 sets the
    // slot's `at` to 5 and clears the backward link of 5.
    if (before == kNoPosition) {
        slot->at = after;
    } else {
        next_with_same_id_[before] = after;
    }
    if (after == kNoPosition) {
        slot->extra = before;
    } else {
        previous_with_same_id_[after] = before;
    }
}

const Instrument* AppState::first_instrument_with_id(std::string_view id) const {
    const auto id_at = [this](std::uint32_t entry) -> std::string_view {
        return *instruments_.at(entry).id;
    };
    const auto* slot = instruments_by_id_.find(id, KeyIndex<std::uint32_t>::hash_of(id), id_at);
    // The slot's `at` is the lowest position in the chain, so among instruments sharing an id the
    // one stored earliest wins.
    return slot != nullptr ? &instruments_.at(slot->at) : nullptr;
}

void AppState::fill_missing_symbols(std::vector<Position>& positions) const {
    for (Position& position : positions) {
        // A symbol that came with the position is never overwritten. Without an instrument id, or
        // with an unknown one, the position stays without a symbol.
        if (position.symbol || !position.positionKey || !position.positionKey->instrumentId) {
            continue;
        }
        if (const Instrument* instrument =
                first_instrument_with_id(*position.positionKey->instrumentId)) {
            position.symbol = instrument->symbol;
        }
    }
}

const KeyIndex<AppState::NoExtra>::Slot* AppState::find_quote(std::string_view symbol,
                                                              std::uint32_t hash) const {
    return quote_by_symbol_.find(
        symbol, hash, [this](std::uint32_t at) -> std::string_view { return quotes_[at].symbol; });
}

const PriceQuote* AppState::quote(std::string_view symbol) const {
    const auto* slot = find_quote(symbol, KeyIndex<NoExtra>::hash_of(symbol));
    return slot != nullptr ? &quotes_[slot->at] : nullptr;
}

void AppState::apply_price_update(event::PriceUpdate&& event, bool debug) {
    PriceQuote& update = event.quote;
    if (debug) {
        debug_line(fmt::format("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}",
                               update.symbol, debug_form(update.bid), debug_form(update.ask),
                               debug_form(update.last)));
    }
    // Hashed before the symbol is moved into a new quote below.
    const std::uint32_t hash = KeyIndex<NoExtra>::hash_of(update.symbol);
    const auto* slot = find_quote(update.symbol, hash);
    if (slot == nullptr) {
        // The index entry points at the element that the next line appends, so the size must be
        // read before `push_back`.
        slot = &quote_by_symbol_.insert(hash, static_cast<std::uint32_t>(quotes_.size()));
        quotes_.push_back(PriceQuote{std::move(update.symbol), {}, {}, {}, {}});
    }
    PriceQuote& stored = quotes_[slot->at];
    // An update may be partial, and fields it lacks keep their stored value. After bid 10.1 and
    // ask 10.2, an update with just last 10.15 leaves both in place.
    if (update.bid) {
        stored.bid = update.bid;
    }
    if (update.ask) {
        stored.ask = update.ask;
    }
    if (update.last) {
        stored.last = update.last;
    }
    if (update.time) {
        stored.time = update.time;
    }
}

void AppState::apply_short_locate_destinations(event::ShortLocateDestinations&& event, bool debug) {
    if (debug) {
        debug_line(
            fmt::format("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_form(event.destinations)));
    }
    short_locate_destinations_ = std::move(event.destinations);
}

void AppState::apply_short_locate_update(event::ShortLocateUpdate&& event, bool debug) {
    ShortLocateRequest& request = event.request;
    if (debug) {
        debug_line(fmt::format("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", request.id,
                               request.symbol, to_string(request.status)));
    }
    // A known request is overwritten in place, so the requests stay in the order of their first
    // update.
    if (auto found = short_locate_by_id_.find(request.id); found != short_locate_by_id_.end()) {
        short_locates_[found->second] = std::move(request);
        return;
    }
    // The id is copied and the size read before the next line moves the request and grows the
    // vector.
    short_locate_by_id_.emplace(request.id, short_locates_.size());
    short_locates_.push_back(std::move(request));
}

}  // namespace quenda
