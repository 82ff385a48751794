#pragma once

// Server-side encoders: the payloads TWS sends, field for field as real TWS builds lay them out
// at a negotiated server version `sv` (165 to 200), including TWS's quirks (`?` for an unset
// right, `None` delta-neutral and adjusted order types, Double.MAX_VALUE margins, Java-style
// doubles such as `0.0`). Each function returns the payload; frame it with tws::frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/tws/book.hpp"

namespace sim::tws {

/// Java's Double.toString, which TWS uses for many doubles: `0.0`, `150.25`,
/// `1.7976931348623157E308`.
std::string java_double(double value);

/// The first reply of the handshake: server version and connection time.
std::string server_version_reply(int sv, std::string_view connection_time);
std::string managed_accounts(const std::vector<std::string>& accounts);
std::string next_valid_id(int order_id);
std::string current_time(std::int64_t epoch_seconds);
/// An error or notice; `id` is -1 for connection-level notices. `time_ms` is sent from 194 on.
std::string error_message(int sv, int id, int code, std::string_view text, std::int64_t time_ms);

std::string position(const Position& position, const Contract& contract);
/// The same position with "n/a" for its quantity, which no client can decode.
std::string garbled_position(const Position& position, const Contract& contract);
std::string position_end();
std::string account_summary(int req_id, std::string_view account, const SummaryValue& value);
std::string account_summary_end(int req_id);

std::string open_order(int sv, const Order& order, const Contract& contract);
std::string order_status(const Order& order);
std::string open_order_end();
/// An open order that cannot be decoded: its contract id is not a number.
std::string garbled_open_order(const Order& order);

/// One fill of an order.
struct Execution {
    std::string exec_id;
    std::string time;      ///< e.g. `20250415 19:38:31 UTC`
    std::string exchange;  ///< the venue that filled it
    double shares = 0;
    double price = 0;
};

std::string exec_details(int sv, int req_id, const Order& order, const Contract& contract,
                         const Execution& execution);
std::string exec_details_end(int req_id);
std::string commission_report(std::string_view exec_id, double commission,
                              std::string_view currency);

/// Contract details of a stock as listed on `exchange` (the exchange the request named).
std::string contract_data(int sv, int req_id, const Contract& contract, std::string_view exchange);
std::string contract_data_end(int req_id);
std::string symbol_samples(int sv, int req_id, const std::vector<const Contract*>& contracts);

/// Account P&L; absent values are sent as Double.MAX_VALUE (TWS's "not available").
std::string pnl(int req_id, std::optional<double> daily, std::optional<double> unrealized,
                std::optional<double> realized);

/// Market data of request `req_id`: a price with its size, a size alone, a text tick (such as
/// the last-trade timestamp), the request's parameters, and the kind of data it gets (1 live,
/// 3 delayed).
std::string tick_price(int req_id, int tick_type, double price, double size);
std::string tick_size(int req_id, int tick_type, double size);
std::string tick_string(int req_id, int tick_type, std::string_view value);
std::string tick_req_params(int req_id, double min_tick, std::string_view bbo_exchange,
                            int snapshot_permissions);
std::string market_data_type(int req_id, int type);

}  // namespace sim::tws
