#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quenda/broker.hpp"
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
    const std::vector<Instrument>& instruments() const { return instruments_; }
    const std::string& status() const { return status_; }
    const std::vector<std::string>& shortLocateDestinations() const {
        return shortLocateDestinations_;
    }
    const std::vector<ShortLocateRequest>& shortLocates() const { return shortLocates_; }
    const std::optional<Account>& currentAccount() const { return currentAccount_; }
    const std::unordered_map<std::string, PriceQuote>& quotes() const { return quotes_; }
    const std::unordered_map<std::string, AccountMetrics>& metricsCache() const {
        return metricsCache_;
    }
    const std::unordered_map<std::string, std::vector<Position>>& pendingPositions() const {
        return pendingPositions_;
    }
    const std::unordered_map<std::string, std::vector<Order>>& pendingOrders() const {
        return pendingOrders_;
    }

    /// The connection status text; only connect operations set it, `apply` never does.
    void set_status(std::string status) { status_ = std::move(status); }

  private:
    std::optional<AccountMetrics> metrics_;
    std::vector<Account> accounts_;
    std::vector<Position> positions_;
    std::vector<Order> orders_;
    std::vector<Instrument> instruments_;
    std::string status_ = "Disconnected";
    std::vector<std::string> shortLocateDestinations_;
    std::vector<ShortLocateRequest> shortLocates_;
    std::optional<Account> currentAccount_;
    std::unordered_map<std::string, PriceQuote> quotes_;
    std::unordered_map<std::string, AccountMetrics> metricsCache_;
    std::unordered_map<std::string, std::vector<Position>> pendingPositions_;
    std::unordered_map<std::string, std::vector<Order>> pendingOrders_;
    // Indexes keeping "first entry with an equal key" lookups linear over large snapshots; the
    // implementation adds them here.
};

}  // namespace quenda
