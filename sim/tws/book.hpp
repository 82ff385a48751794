#pragma once

// The simulated gateway's account book: managed accounts, stock contracts, positions, open
// orders, account-summary values and P&L. Plain data plus the lookups the sessions need; every
// change is made by the exchange on its single I/O thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace sim::tws {

/// A stock as TWS describes it in contract details, positions and symbol samples.
struct Contract {
    int con_id = 0;
    std::string symbol;
    std::string sec_type = "STK";
    std::string primary_exchange;  ///< listing exchange, e.g. NASDAQ
    std::string sample_exchange;   ///< primary exchange as symbol samples name it, e.g. ISLAND
    std::string currency = "USD";
    std::string trading_class;  ///< also the market name
    std::string long_name;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string isin;
    std::string trading_hours;
    std::string liquid_hours;
    std::vector<std::string> derivative_sec_types;
    double min_tick = 0.01;
    double last_price = 0;  ///< the price market orders fill at
};

struct Position {
    std::string account;
    int con_id = 0;
    double quantity = 0;  ///< signed; 0 after a position was closed in this session
    double average_cost = 0;
};

struct Order {
    int order_id = 0;
    int client_id = 0;  ///< the API client that owns the order; 0 for orders entered in TWS
    std::int64_t perm_id = 0;
    std::string account;
    int con_id = 0;
    std::string exchange = "SMART";
    std::string action;  ///< BUY, SELL or SSHORT
    double quantity = 0;
    std::string order_type;  ///< MKT, LMT, ...
    std::optional<double> limit_price;
    std::optional<double> aux_price;
    std::string tif = "DAY";
    std::string order_ref;
    std::string status = "Submitted";
    double filled = 0;
    double average_fill_price = 0;
    double last_fill_price = 0;
};

/// Fixed P&L values for an account; absent values are sent as TWS's unset marker.
struct PnlOverride {
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
};

/// One account-summary value as TWS sends it (value text, currency may be empty).
struct SummaryValue {
    std::string tag;
    std::string value;
    std::string currency;
};

class Book {
  public:
    /// Accounts in the order TWS reports them.
    std::vector<std::string> accounts;
    /// The first order id handed to a client that has placed no order yet.
    int next_order_id = 1;

    const Contract* contract(int con_id) const;
    /// The stock with this symbol (case-insensitive) and currency (any when empty).
    const Contract* find_stock(std::string_view symbol, std::string_view currency) const;
    const std::vector<Contract>& contracts() const { return contracts_; }
    /// Adds a contract or replaces the one with the same contract id.
    void add_contract(Contract contract);
    /// The contract for `symbol`, created with a fresh contract id when the book has none.
    const Contract& ensure_stock(const std::string& symbol);
    /// Adds a NYSE stock under `symbol` with the next free contract id, without looking for one.
    const Contract& add_stock(const std::string& symbol);

    const std::vector<Position>& positions() const { return positions_; }
    /// Sets the position of `account` in `con_id`, keeping its place in the list.
    void set_position(Position position);
    Position* position(const std::string& account, int con_id);

    const std::map<std::pair<int, int>, Order>& orders() const { return orders_; }
    /// Open order by (owning client id, order id).
    Order* order(int client_id, int order_id);
    /// Adds or replaces an open order; gives it a permanent id when it has none.
    Order& put_order(Order order);
    void remove_order(int client_id, int order_id);
    /// The next order id for `client_id`: above every id that client has used.
    int next_id_for(int client_id) const;
    void note_used_id(int client_id, int order_id);

    /// Summary values of `account` (defaults derived from the account when none were set).
    std::vector<SummaryValue> summary(const std::string& account) const;
    void set_summary(const std::string& account, SummaryValue value);

    std::optional<PnlOverride> pnl_override(const std::string& account) const;
    void set_pnl_override(const std::string& account, PnlOverride pnl);
    double realized_pnl(const std::string& account) const;
    void add_realized_pnl(const std::string& account, double amount);

    std::int64_t next_perm_id() { return next_perm_id_++; }
    /// A fresh execution id in TWS's dotted hexadecimal form.
    std::string next_exec_id();

  private:
    std::vector<Contract> contracts_;
    std::map<int, std::size_t> contract_index_;  ///< contract id -> place in contracts_
    std::vector<Position> positions_;
    std::map<std::tuple<std::string, int>, std::size_t> position_index_;
    std::map<std::pair<int, int>, Order> orders_;
    std::map<int, int> used_ids_;  ///< client id -> highest order id used
    std::map<std::string, std::vector<SummaryValue>> summaries_;
    std::map<std::string, PnlOverride> pnl_overrides_;
    std::map<std::string, double> realized_;
    int next_con_id_ = 900000001;
    std::int64_t next_perm_id_ = 1376327001;
    std::uint64_t next_exec_ = 0x67fe667b;
};

/// A few US stocks with the contract details TWS reports for them.
std::vector<Contract> builtin_contracts();

/// The book used without a seed: paper account DU1234567 and live account U1234567, the
/// built-in stocks, a few positions and one working limit order entered in TWS (client 0).
Book default_book();

/// Adds `count` positions (and contracts SYM00001...) to the first account, for load tests.
void generate_positions(Book& book, int count);
/// Adds `count` working limit orders owned by client 0, for load tests.
void generate_orders(Book& book, int count);

}  // namespace sim::tws
