#pragma once

// Mapping between TWS records and the broker-neutral records, free of I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quenda/error.hpp"
#include "quenda/types.hpp"
#include "tws/records.hpp"

namespace quenda::ibkr {

/// The 30 standard account-summary tags, in the order TWS documents them, joined by commas.
inline constexpr std::string_view kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

/// An account known only by its id: paper money when the id starts with "DU", in USD.
Account account_from_ibkr(std::string_view id);

/// TWS's order status in the broker-neutral spelling (PENDING, WORKING, FILLED, CANCELLED,
/// REJECTED); any other text in upper case.
std::string normalize_order_status(std::string_view status);

/// An open order, with the latest status item for its id when one is known.
Order order_from_ibkr(const tws::OpenOrder& item, const tws::OrderStatus* status);

/// The position of `account` that `item` reports; absent for another account's item or a
/// position of exactly zero (a closed one). A NaN position is kept.
std::optional<Position> position_from_ibkr(const tws::Position& item, std::string_view account);

/// A real number as Rust's `f64` parser reads it: optional sign, decimal or exponent form, inf
/// and NaN; no blanks.
std::optional<double> parse_real(std::string_view text);

/// Account-summary values of one account by tag (the last value of a tag wins).
using SummaryValues = std::unordered_map<std::string, double>;

/// Adds one summary item to `values` when it is for `account` and its value is a number.
void add_summary_item(SummaryValues& values, const tws::AccountSummary& item,
                      std::string_view account);

/// The metrics the summary values give; absent when there are none.
std::optional<AccountMetrics> metrics_from_summary(const SummaryValues& values);

/// The summary metrics with the three fields a P&L update overrides (`dayClosedPl` 0 when the
/// server did not report realized P&L) and the two it clears.
AccountMetrics metrics_with_pnl(std::optional<AccountMetrics> summary, const tws::Pnl& pnl);

/// The name of a TWS security type code, e.g. "Stock" for STK, Other("X") for an unknown X.
std::string security_type_name(std::string_view code);

/// A symbol-search result.
SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description);

/// Instrument details from one contract-details entry.
Instrument instrument_from_ibkr(const tws::ContractDetails& details);

/// A signed 32-bit decimal integer: optional sign, at least one digit, nothing else.
std::optional<std::int32_t> parse_order_id(std::string_view text);

/// The TWS order for a plain stock order, or the `Error::Config` that refuses it (unsupported
/// order type, limit order without a price).
Result<tws::Order> order_to_ibkr(std::string_view side, double quantity,
                                 std::string_view order_type, std::optional<double> limit_price,
                                 std::string_view time_in_force, std::string account);

/// "Failed to connect to TWS/Gateway at {} (client_id={}): {}" with the hint the error text
/// calls for.
std::string connect_failure_message(std::string_view address, std::int32_t client_id,
                                    std::string_view error_text);

}  // namespace quenda::ibkr
