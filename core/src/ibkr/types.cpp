/*
 * Translates between TWS records and the program's own types, in both directions, without doing
 * any I/O. The functions keep nothing between calls; whatever has to accumulate lives with the
 * caller. Account metrics therefore take several steps: summary items are filtered into a map one
 * by one, the map is turned into metrics once the snapshot has ended, and a later P&L update is
 * laid over that result. Numbers that TWS sends as text go through one strict parser, so a
 * malformed value becomes an absent one instead of zero.
 */
#include "ibkr/types.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ibkr/upper_case.hpp"

namespace quenda::ibkr {

// The currency is a fixed "USD", not something read from the account. The prefix test is
// case-sensitive: "DU123" gives a paper account, "U123" does not.
Account account_from_ibkr(std::string_view id) {
    Account account;
    account.id = std::string(id);
    account.accountCode = std::string(id);
    account.paperMoney = id.starts_with("DU");
    account.currency = "USD";
    return account;
}

// `OrderList` in streams.cpp compares against the exact strings "FILLED", "CANCELLED" and
// "REJECTED" to drop orders that have ended, so changing one of these here means changing it there
// too. A status not matched below still gets through, by way of `to_upper_full`.
std::string normalize_order_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
        return "PENDING";
    }
    if (status == "Submitted") {
        return "WORKING";
    }
    if (status == "Filled") {
        return "FILLED";
    }
    if (status == "Cancelled" || status == "ApiCancelled") {
        return "CANCELLED";
    }
    if (status == "Inactive") {
        return "REJECTED";
    }
    return to_upper_full(status);
}

namespace {

std::string order_type_from_ibkr(const std::string& type) {
    if (type == "MKT") {
        return "MARKET";
    }
    if (type == "LMT") {
        return "LIMIT";
    }
    if (type == "STP") {
        return "STOP";
    }
    if (type == "STP LMT") {
        return "STOP_LIMIT";
    }
    // An unmapped type keeps TWS's own spelling, so readers of `Order::type` can meet values
    // outside the four above.
    return type;
}

std::string tif_from_ibkr(const std::string& tif) {
    if (tif == "GTC" || tif == "IOC" || tif == "GTD") {
        return tif;
    }
    // Everything else, an empty value included, is shown as a day order.
    return "DAY";
}

}  // namespace

// `status` may be null, which means no separate status record is known for the order yet. The
// status text then comes from the open-order record itself, and the filled and remaining
// quantities stay as `Order` initialises them.
Order order_from_ibkr(const tws::OpenOrder& item, const tws::OrderStatus* status) {
    Order order;
    const std::string id = std::to_string(item.order_id);
    order.account = item.order.account;
    order.orderId = id;
    order.orderChainId = id;
    order.instrument = item.contract.symbol;
    order.type = order_type_from_ibkr(item.order.order_type);
    order.side = item.order.action == "BUY" ? "BUY" : "SELL";
    order.tif = tif_from_ibkr(item.order.tif);
    order.timeInForce = order.tif;
    order.status = normalize_order_status(status ? status->status : item.state.status);
    order.quantity = item.order.total_quantity;
    order.limitPrice = item.order.lmt_price;
    if (status) {
        order.filledQuantity = status->filled;
        order.remainingQuantity = status->remaining;
        // An average of 0 means nothing has filled, so it is not passed on as a price.
        if (status->avg_fill_price > 0) {
            order.averagePrice = status->avg_fill_price;
        }
    }
    return order;
}

std::optional<Position> position_from_ibkr(const tws::Position& item, std::string_view account) {
    // The stream can carry other accounts' positions, and a quantity of 0 is a position that has
    // been closed; neither belongs in the list.
    if (item.account != account || item.position == 0) {
        return std::nullopt;
    }
    const std::string con_id = std::to_string(item.contract.con_id);
    Position position;
    position.uid = fmt::format("{}-{}", item.account, con_id);
    position.accountId = item.account;
    position.positionKey = PositionKey{con_id, item.contract.symbol};
    position.symbol = item.contract.symbol;
    position.quantity = item.position;
    // `quantity` keeps its sign while the cost does not: -100 at an average cost of 25 gives a
    // cost of 2500.
    position.cost = std::fabs(item.position) * item.avg_cost;
    position.costBasis = item.avg_cost;
    return position;
}

std::optional<double> parse_real(std::string_view text) {
    // `from_chars` refuses a leading plus, so one is removed here. The check after it keeps "+-5"
    // from being read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) {
            return std::nullopt;
        }
    }
    // from_chars also reads "nan(chars)", which is no number here.
    if (text.empty() || text.find('(') != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` leaves `value` untouched when the number is out of range, so the result has to
    // be worked out from the text.
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as Rust's parser does.
        const bool negative = text.starts_with('-');
        std::string_view digits = negative ? text.substr(1) : text;
        const auto exponent = digits.find_first_of("eE");
        // The exponent's sign picks the case: "1e999" gives infinity, "-1e999" negative infinity
        // and "1e-999" zero.
        const bool tiny =
            exponent != std::string_view::npos && digits.substr(exponent + 1).starts_with('-');
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }
    // The whole text must have been used: "1,234" stops at the comma and is rejected instead of
    // being read as 1.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void add_summary_item(SummaryValues& values, const tws::AccountSummary& item,
                      std::string_view account) {
    if (item.account != account) {
        return;
    }
    // A value that is not a number leaves the map alone, so an earlier number for the tag
    // survives; a later number replaces it.
    if (auto value = parse_real(item.value)) {
        values[item.tag] = *value;
    }
}

std::optional<AccountMetrics> metrics_from_summary(const SummaryValues& values) {
    // An empty map means no usable value arrived for the account, which callers must be able to
    // tell from metrics with some fields missing.
    if (values.empty()) {
        return std::nullopt;
    }
    auto tag = [&](const char* name) -> std::optional<double> {
        auto found = values.find(name);
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    AccountMetrics metrics;
    metrics.availableFunds = tag("AvailableFunds");
    metrics.openPl = tag("UnrealizedPnL");
    metrics.equity = tag("EquityWithLoanValue");
    metrics.initialMargin = tag("InitMarginReq");
    metrics.maintenanceMargin = tag("MaintMarginReq");
    metrics.netLiquidation = tag("NetLiquidation");
    metrics.cashWithoutLoan = tag("TotalCashValue");
    metrics.stockBuyingPower = tag("BuyingPower");
    metrics.dayClosedPl = tag("RealizedPnL");
    return metrics;
}

// The P&L figures win over those of the summary: with `openPl` 50 in the summary and 70 in the
// update, the result is 70. Without a summary the other metrics are simply absent.
AccountMetrics metrics_with_pnl(std::optional<AccountMetrics> summary, const tws::Pnl& pnl) {
    AccountMetrics metrics = summary.value_or(AccountMetrics{});
    metrics.openPl = pnl.unrealized;
    // Only the realized figure falls back to zero; the other two are passed on as they came.
    metrics.dayClosedPl = pnl.realized.value_or(0.0);
    metrics.dayNetPl = pnl.daily;
    metrics.settledFunds.reset();
    metrics.dayOpenPl.reset();
    return metrics;
}

namespace {

// Text in double quotes as Rust's debug form writes it.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                // The cast matters where `char` is signed: bytes of multi-byte UTF-8 characters
                // would be negative, compare below 0x20 and be escaped.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string security_type_name(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
        {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
    };
    for (const auto& [known, name] : kNames) {
        if (code == known) {
            return std::string(name);
        }
    }
    // An unknown code stays visible in the result: XYZ gives Other("XYZ").
    return "Other(" + debug_quoted(code) + ")";
}

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description) {
    const tws::Contract& contract = description.contract;
    SymbolSuggest suggest;
    suggest.id = std::to_string(contract.con_id);
    suggest.name = contract.symbol;
    if (!contract.description.empty()) {
        suggest.description = contract.description;
    }
    suggest.type = security_type_name(contract.sec_type);
    return suggest;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
    const tws::Contract& contract = details.contract;
    Instrument instrument;
    instrument.id = std::to_string(contract.con_id);
    instrument.symbol = contract.symbol;
    instrument.description =
        contract.description.empty() ? details.long_name : contract.description;
    instrument.type = security_type_name(contract.sec_type);
    instrument.currency = contract.currency;
    if (details.min_tick > 0) {
        instrument.priceIncrement = details.min_tick;
    }
    // An empty or non-numeric multiplier leaves the field absent, while "100" gives 100.
    instrument.multiplier = parse_real(contract.multiplier);
    if (!details.trading_hours.empty()) {
        instrument.tradingHours = fmt::format("{}", fmt::join(details.trading_hours, "; "));
    }
    return instrument;
}

// Accepts a decimal 32-bit integer and nothing around it: "+7" gives 7 and "-7" gives -7, but
// "7a", "+-7" and the too large "2147483648" give nothing.
std::optional<std::int32_t> parse_order_id(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Accepts fewer order types than `order_type_from_ibkr` can report: stop orders are read from TWS
// but refused here with a configuration error. A limit price given with a MARKET order is ignored.
Result<tws::Order> order_to_ibkr(std::string_view side, double quantity,
                                 std::string_view order_type, std::optional<double> limit_price,
                                 std::string_view time_in_force, std::string account) {
    tws::Order order;
    if (order_type == "MARKET") {
        order.order_type = "MKT";
    } else if (order_type == "LIMIT") {
        if (!limit_price) {
            return fail(Error::config("Limit price required for LIMIT orders"));
        }
        order.order_type = "LMT";
        order.lmt_price = limit_price;
    } else {
        return fail(Error::config(fmt::format("Unsupported order type: {}", order_type)));
    }
    order.action = side == "BUY" ? "BUY" : "SELL";
    order.total_quantity = quantity;
    order.tif = time_in_force == "GTC" || time_in_force == "IOC" ? std::string(time_in_force)
                                                                 : std::string("DAY");
    order.account = std::move(account);
    return order;
}

std::string connect_failure_message(std::string_view address, std::int32_t client_id,
                                    std::string_view error_text) {
    // The search is case-sensitive and depends on the wording of the error text, so rewording
    // those errors elsewhere silently loses the hint.
    auto contains = [&](std::string_view part) {
        return error_text.find(part) != std::string_view::npos;
    };
    // Stays empty when no pattern matches, and the message then ends with the error text itself.
    std::string_view hint;
    if (contains("fill whole buffer") || contains("connection reset")) {
        hint =
            " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
            "handshake failed). Check that TWS is running and API connections are enabled.";
    } else if (contains("Connection refused") || contains("No connection")) {
        hint = " \u2014 is TWS/Gateway running and accepting API connections?";
    }
    return fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                       client_id, error_text, hint);
}

}  // namespace quenda::ibkr
