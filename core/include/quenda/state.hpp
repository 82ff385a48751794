#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quenda/broker.hpp"
#include "quenda/instrument_list.hpp"
#include "quenda/key_index.hpp"
#include "quenda/types.hpp"

namespace quenda {

/// The in-memory picture of one broker session. Changes only through `apply`; owned by one
/// thread at a time (no internal locking).
class AppState {
  public:
    AppState() = default;

    /// Applies one event; never fails. Writes "[state]" diagnostics when debugging is on.
    void apply(BrokerEvent event);

    std::optional<std::string> current_account_id() const;
    /// True when `account_id` is empty, when no account is current, or when it is the current one.
    bool is_current_account(std::string_view account_id) const;

    const std::optional<AccountMetrics>& metrics() const { return metrics_; }
    const std::vector<Account>& accounts() const { return accounts_; }
    const std::vector<Position>& positions() const { return positions_; }
    const std::vector<Order>& orders() const { return orders_; }
    const InstrumentList& instruments() const { return instruments_; }
    /// The instrument listed under `symbol`, or nullptr.
    const Instrument* instrument(std::string_view symbol) const;
    const std::string& status() const { return status_; }
    const std::vector<std::string>& short_locate_destinations() const {
        return short_locate_destinations_;
    }
    const std::vector<ShortLocateRequest>& short_locates() const { return short_locates_; }
    const std::optional<Account>& current_account() const { return current_account_; }
    /// The latest merged quote per symbol, one per symbol, in the order symbols first came.
    const std::vector<PriceQuote>& quotes() const { return quotes_; }
    /// The quote of `symbol`, or nullptr when none has come.
    const PriceQuote* quote(std::string_view symbol) const;
    const std::unordered_map<std::string, AccountMetrics>& metrics_cache() const {
        return metrics_cache_;
    }
    const std::unordered_map<std::string, std::vector<Position>>& pending_positions() const {
        return pending_positions_;
    }
    const std::unordered_map<std::string, std::vector<Order>>& pending_orders() const {
        return pending_orders_;
    }

    /// The connection status text; only connect operations set it, `apply` never does.
    void set_status(std::string status) { status_ = std::move(status); }

  private:
    std::optional<AccountMetrics> metrics_;
    std::vector<Account> accounts_;
    std::vector<Position> positions_;
    std::vector<Order> orders_;
    InstrumentList instruments_;
    std::string status_ = "Disconnected";
    std::vector<std::string> short_locate_destinations_;
    std::vector<ShortLocateRequest> short_locates_;
    std::optional<Account> current_account_;
    std::vector<PriceQuote> quotes_;
    std::unordered_map<std::string, AccountMetrics> metrics_cache_;
    std::unordered_map<std::string, std::vector<Position>> pending_positions_;
    std::unordered_map<std::string, std::vector<Order>> pending_orders_;

    // Indexes behind the "first entry with an equal key" lookups, so that large snapshots apply
    // in linear time. Positions in `instruments_`, `quotes_` and `short_locates_` never move:
    // entries are only appended or replaced in place.
    struct NoExtra {};
    KeyIndex<NoExtra> quote_by_symbol_;
    KeyIndex<NoExtra> instrument_by_symbol_;
    std::optional<std::size_t> instrument_without_symbol_;
    /// Each id's slot holds the first position carrying it and, as its extra, the last one; the
    /// positions carrying one id are chained in ascending order through the two lists below.
    KeyIndex<std::uint32_t> instruments_by_id_;
    std::vector<std::uint32_t> next_with_same_id_;
    std::vector<std::uint32_t> previous_with_same_id_;
    std::unordered_map<std::string, std::size_t> short_locate_by_id_;

    void apply_accounts(event::Accounts&& event, bool debug);
    void apply_account_switched(event::AccountSwitched&& event, bool debug);
    void apply_account_metrics(event::AccountMetrics&& event, bool debug);
    void apply_orders(event::Orders&& event);
    void apply_positions(event::Positions&& event);
    void apply_instruments(event::Instruments&& event, bool debug);
    void apply_price_update(event::PriceUpdate&& event, bool debug);
    void apply_short_locate_destinations(event::ShortLocateDestinations&& event, bool debug);
    void apply_short_locate_update(event::ShortLocateUpdate&& event, bool debug);

    /// Replaces the entry with `incoming`'s symbol, or appends `incoming` itself, which then
    /// stays where it is, in the batch being applied.
    void put_instrument(Instrument& incoming);
    const KeyIndex<NoExtra>::Slot* find_instrument(std::string_view symbol,
                                                   std::uint32_t hash) const;
    const KeyIndex<NoExtra>::Slot* find_quote(std::string_view symbol, std::uint32_t hash) const;
    void index_instrument_id(std::uint32_t at);
    void unindex_instrument_id(std::uint32_t at);
    const Instrument* first_instrument_with_id(std::string_view id) const;
    void fill_missing_symbols(std::vector<Position>& positions) const;
};

}  // namespace quenda
