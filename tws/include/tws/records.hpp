#pragma once

// Plain records of the TWS API as this library sends and receives them. Quantities (TWS's
// "decimal" type) are doubles; values TWS marks as unset are absent.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tws/error.hpp"

namespace tws {

struct Contract {
    std::int64_t con_id = 0;
    std::string symbol;
    std::string sec_type;  ///< STK, FUT, OPT, CASH, BOND, ...
    std::string last_trade_date_or_contract_month;
    double strike = 0;
    std::string right;  ///< empty when unset (TWS sends "?" for stocks)
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    std::string description;  ///< company name in matching-symbol replies (server 176 and later)
    std::string issuer_id;

    /// A stock routed through SMART and quoted in USD.
    static Contract stock(std::string symbol);

    bool operator==(const Contract&) const = default;
};

/// The order attributes this library sends and decodes; everything else is sent with TWS's
/// defaults for a plain order.
struct Order {
    std::string action;  ///< BUY, SELL, SSHORT
    double total_quantity = 0;
    std::string order_type;  ///< MKT, LMT, STP, STP LMT, ...
    std::optional<double> lmt_price;
    std::optional<double> aux_price;
    std::string tif;      ///< DAY, GTC, IOC, ...
    std::string account;  ///< empty: the login's default account
    std::string order_ref;
    bool outside_rth = false;
    bool transmit = true;
    std::int64_t parent_id = 0;
    // Decoded from open orders only:
    std::int64_t client_id = 0;
    std::int64_t perm_id = 0;

    bool operator==(const Order&) const = default;
};

struct OrderState {
    std::string status;  ///< PreSubmitted, Submitted, Filled, Cancelled, ...
    std::optional<double> commission;
    std::optional<double> min_commission;
    std::optional<double> max_commission;
    std::string commission_currency;
    std::string warning_text;

    bool operator==(const OrderState&) const = default;
};

struct OpenOrder {
    std::int64_t order_id = 0;
    Contract contract;
    Order order;
    OrderState state;

    bool operator==(const OpenOrder&) const = default;
};

struct OrderStatus {
    std::int64_t order_id = 0;
    std::string status;
    double filled = 0;
    double remaining = 0;
    double avg_fill_price = 0;
    std::int64_t perm_id = 0;
    std::int64_t parent_id = 0;
    double last_fill_price = 0;
    std::int64_t client_id = 0;
    std::string why_held;
    double mkt_cap_price = 0;

    bool operator==(const OrderStatus&) const = default;
};

/// An error or informational message from TWS. `id` is the request id or order id it concerns,
/// -1 for connection-level notices.
struct Notice {
    std::int64_t id = -1;
    std::int64_t code = 0;
    std::string message;
    std::string advanced_order_reject_json;

    /// Codes 2100 to 2199 are warnings and farm-status notices, not failures.
    bool is_warning() const { return code >= 2100 && code < 2200; }

    /// The `Server` error this notice reports: "TWS error {code}: {message}".
    Error to_error() const;

    bool operator==(const Notice&) const = default;
};

/// A fill report; only its identifying fields are decoded.
struct Execution {
    std::int64_t req_id = -1;  ///< -1 when pushed unsolicited for one of our orders
    std::int64_t order_id = 0;
    std::string exec_id;

    bool operator==(const Execution&) const = default;
};

/// The commission of a fill; only its identifying field is decoded.
struct CommissionReport {
    std::string exec_id;

    bool operator==(const CommissionReport&) const = default;
};

struct Position {
    std::string account;
    Contract contract;
    double position = 0;  ///< negative for a short position; NaN when TWS sent it unset
    double avg_cost = 0;

    bool operator==(const Position&) const = default;
};

struct AccountSummary {
    std::int64_t req_id = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;

    bool operator==(const AccountSummary&) const = default;
};

struct ContractDescription {
    Contract contract;
    std::vector<std::string> derivative_sec_types;

    bool operator==(const ContractDescription&) const = default;
};

struct ContractDetails {
    Contract contract;
    std::string market_name;
    double min_tick = 0;
    std::string order_types;
    std::string valid_exchanges;
    std::string long_name;
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    /// Sessions such as "20221229:0400-20221229:2000" or "20221231:CLOSED".
    std::vector<std::string> trading_hours;
    std::vector<std::string> liquid_hours;
    std::vector<std::pair<std::string, std::string>> sec_id_list;
    std::string stock_type;
    std::optional<double> min_size;
    std::optional<double> size_increment;
    std::optional<double> suggested_size_increment;

    bool operator==(const ContractDetails&) const = default;
};

/// Daily, unrealized and realized P&L of an account; absent when TWS reports them unset.
struct Pnl {
    std::int64_t req_id = 0;
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;

    bool operator==(const Pnl&) const = default;
};

}  // namespace tws
