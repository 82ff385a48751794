/*
 * Turns simulator data into the payload strings a TWS server sends. The encoders append values to
 * a FieldWriter in wire order and return its payload; none keeps state between calls, so sending
 * messages in a sensible order is up to the caller. Fields carry no names and are read by
 * position, so adding, dropping or swapping one shifts everything behind it. Where the layout
 * depends on the negotiated version `sv`, the thresholds below gate the fields. Doubles are
 * written in more than one style: java_double, or the writer's own decimal and real.
 */
#include "sim/tws/messages.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "tws/wire.hpp"

namespace sim::tws {

using ::tws::FieldWriter;

namespace {

// Server versions at which a message gains or loses fields.
constexpr int kAdvancedOrderReject = 166;
constexpr int kPegBestPegMidOffsets = 170;
constexpr int kBondIssuerId = 176;
// Unlike most thresholds here, this one removes a field from its version on, so it is tested with
// `<`.
constexpr int kFaProfileDesupport = 177;
constexpr int kPendingPriceRevision = 178;
constexpr int kFundDataFields = 179;
constexpr int kLastTradeDate = 182;
constexpr int kCustomerAccount = 183;
constexpr int kProfessionalCustomer = 184;
constexpr int kBondAccruedInterest = 185;
constexpr int kIneligibilityReasons = 186;
constexpr int kIncludeOvernight = 189;
constexpr int kCmeTaggingFieldsInOpenOrder = 193;
constexpr int kErrorTime = 194;
constexpr int kFullOrderPreviewFields = 195;
constexpr int kSubmitter = 198;
constexpr int kImbalanceOnly = 199;

// Double.MAX_VALUE as Java prints it: TWS's "unset" double.
constexpr std::string_view kUnsetDouble = "1.7976931348623157E308";
// Java's Integer.MAX_VALUE, the integer counterpart of kUnsetDouble.
constexpr std::string_view kUnsetInt = "2147483647";

// Without a precision, to_chars writes the fewest digits that read back as the same double. The
// buffer suffices because java_double asks for fixed notation only below 1e7; a value near 1e308
// would need over 300 digits. to_chars adds no terminating NUL, so the string is cut at
// result.ptr.
std::string shortest(double value, std::chars_format format) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return std::string(buffer, result.ptr);
}

// A quantity as TWS writes it inside a text field.
std::string decimal_text(double value) {
    // Goes through FieldWriter so the digits match those of a real quantity field, then drops the
    // terminator that ends the field, since the text is about to be embedded in a longer one.
    std::string text = FieldWriter().decimal(value).payload();
    text.pop_back();
    return text;
}

}  // namespace

std::string java_double(double value) {
    // NaN and the infinities are handled first because to_chars would spell them `nan` and `inf`,
    // not as Java does.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    const double magnitude = std::fabs(value);
    // Java prints plain decimals for zero and for magnitudes from 1e-3 up to, but not including,
    // 1e7. So 9999999 gives `9999999.0`, while 10000000 falls through to the exponent form and
    // gives `1.0E7`.
    if (magnitude == 0 || (magnitude >= 1e-3 && magnitude < 1e7)) {
        std::string text = shortest(value, std::chars_format::fixed);
        // Java always shows a fraction, but the shortest form of a whole number has none: 150
        // comes out as `150` and needs the suffix.
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    }
    // Java's computerized scientific notation: one digit, a fraction of at least one digit,
    // then E and the exponent without sign or leading zeros when positive.
    std::string text = shortest(value, std::chars_format::scientific);
    // to_chars writes a signed exponent of at least two digits. For 0.0005 it gives `5e-04`: the
    // mantissa `5` becomes `5.0`, the exponent `-04` loses its sign and zero, and the result is
    // `5.0E-4`. The largest double gives `1.7976931348623157E308`, the same text as kUnsetDouble.
    std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    if (mantissa.find('.') == std::string::npos) {
        mantissa += ".0";
    }
    bool negative = exponent.front() == '-';
    exponent.erase(0, 1);
    // Capping the count at size - 1 keeps at least one digit, even if the exponent were all zeros
    // and find_first_not_of returned npos.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + (negative ? "-" : "") + exponent;
}

// Has no leading message number, unlike the other payloads here, because it answers the handshake.
std::string server_version_reply(int sv, std::string_view connection_time) {
    return FieldWriter().integer(sv).str(connection_time).payload();
}

// All accounts share one comma-separated field; an empty list still writes that field, as an empty
// string.
std::string managed_accounts(const std::vector<std::string>& accounts) {
    return FieldWriter()
        .integer(15)
        .integer(1)
        .str(fmt::format("{}", fmt::join(accounts, ",")))
        .payload();
}

std::string next_valid_id(int order_id) {
    return FieldWriter().integer(9).integer(1).integer(order_id).payload();
}

std::string current_time(std::int64_t epoch_seconds) {
    return FieldWriter().integer(49).integer(1).integer(epoch_seconds).payload();
}

// The layout changes twice. Below 166 it is 4, 2, id, code, text; from 166 an empty field follows
// the text; from 194 the 2 after the leading 4 disappears and the time is appended last. `time_ms`
// is ignored below 194.
std::string error_message(int sv, int id, int code, std::string_view text, std::int64_t time_ms) {
    FieldWriter w;
    w.integer(4);
    if (sv < kErrorTime) {
        w.integer(2);
    }
    w.integer(id).integer(code).str(text);
    if (sv >= kAdvancedOrderReject) {
        w.str("");
    }
    if (sv >= kErrorTime) {
        w.integer(time_ms);
    }
    return w.payload();
}

namespace {

/// A position payload; `quantity_text` replaces the quantity field when set.
std::string position_with_quantity(const Position& position, const Contract& contract,
                                   std::optional<std::string_view> quantity_text) {
    // Shared by position and garbled_position so that both keep the same field order and count.
    // The symbol is written twice, the second time just before the trading class.
    FieldWriter w;
    w.integer(61)
        .integer(3)
        .str(position.account)
        .integer(contract.con_id)
        .str(contract.symbol)
        .str(contract.sec_type)
        .str("")
        .str("0.0")
        .str("")
        .str("")
        .str(contract.primary_exchange)
        .str(contract.currency)
        .str(contract.symbol)
        .str(contract.trading_class);
    // Only the quantity text is swapped, so a reader still finds the average cost in its usual
    // place and the damage stays in one field.
    if (quantity_text) {
        w.str(*quantity_text);
    } else {
        w.decimal(position.quantity);
    }
    return w.str(java_double(position.average_cost)).payload();
}

}  // namespace

std::string position(const Position& position, const Contract& contract) {
    return position_with_quantity(position, contract, std::nullopt);
}

std::string garbled_position(const Position& position, const Contract& contract) {
    return position_with_quantity(position, contract, "n/a");
}

std::string position_end() {
    return FieldWriter().integer(62).integer(1).payload();
}

std::string account_summary(int req_id, std::string_view account, const SummaryValue& value) {
    return FieldWriter()
        .integer(63)
        .integer(1)
        .integer(req_id)
        .str(account)
        .str(value.tag)
        .str(value.value)
        .str(value.currency)
        .payload();
}

std::string account_summary_end(int req_id) {
    return FieldWriter().integer(64).integer(1).integer(req_id).payload();
}

// Writes the order and its contract as one long positional record. Values the simulator does not
// model are sent as fixed defaults, but they must stay in place for the later fields to line up.
// The ungated part assumes the lowest version the header names, 165.
std::string open_order(int sv, const Order& order, const Contract& contract) {
    FieldWriter w;
    // Contract.
    w.integer(5).integer(order.order_id).integer(contract.con_id).str(contract.symbol);
    w.str(contract.sec_type).str("").str("0").str("?").str("").str(order.exchange);
    w.str(contract.currency).str(contract.symbol).str(contract.trading_class);
    // Main order fields.
    w.str(order.action).decimal(order.quantity).str(order.order_type);
    // A missing limit or auxiliary price is sent as `0.0`, not as the unset marker, so a market
    // order with neither carries `0.0` twice.
    w.str(java_double(order.limit_price.value_or(0))).str(java_double(order.aux_price.value_or(0)));
    w.str(order.tif).str("").str(order.account).str("").integer(0).str(order.order_ref);
    w.integer(order.client_id).integer(order.perm_id).boolean(false).boolean(false).str("0");
    // One text field combining three values: permanent id 77 and account DU1 give `77.0/DU1/`
    // followed by the quantity. The `.0` is literal text, since the id is an integer.
    w.str("").str(
        fmt::format("{}.0/{}/{}", order.perm_id, order.account, decimal_text(order.quantity)));
    w.str("").str("").str("");  // faGroup, faMethod, faPercentage
    // Present only below 177; newer clients do not expect it, and sending it would shift the rest
    // of the message by one.
    if (sv < kFaProfileDesupport) {
        w.str("");
    }
    w.str("").str("").str("").str("").str("");    // modelCode .. settlingFirm
    w.integer(0).str("").integer(-1).integer(0);  // shortSaleSlot .. auctionStrategy
    w.str("").str("").str("").str("").str("");    // startingPrice .. stockRangeUpper
    w.str(kUnsetInt).boolean(false).boolean(false).boolean(false).str("").integer(3);
    w.boolean(false).boolean(false).str("").integer(0).integer(0);  // eTradeOnly .. triggerMethod
    // Volatility and delta-neutral: TWS sends `None`, which a decoder must take as "present".
    w.str("").integer(0).str("None").str("");
    w.integer(0).str("").str("").str("").str("?").boolean(false).integer(0).str("");
    w.boolean(false).integer(0);
    // Trailing, basis points, combos.
    w.str("").str("").str("").str("").str("").integer(0).integer(0).integer(0);
    // Scale, hedge, clearing, algo.
    w.str(kUnsetInt).str(kUnsetInt).str("").str("").boolean(false).str("").str("IB");
    w.boolean(false).boolean(false).str("").boolean(false);
    // Order state.
    w.boolean(false).str(order.status);
    // Nine margin values, all marked as not available.
    for (int i = 0; i < 9; ++i) {
        w.str(kUnsetDouble);
    }
    w.str("").str("").str("").str("");  // commission, min/max commission, currency
    // From 195 on, thirteen extra fields sit between the currency and the warning text: one empty
    // string, nine unset doubles, two more empty strings and an allocation count. The count of 0
    // means no allocation entries follow; a non-zero count would require them.
    if (sv >= kFullOrderPreviewFields) {
        w.str("");
        for (int i = 0; i < 9; ++i) {
            w.str(kUnsetDouble);
        }
        w.str("").str("").integer(0);  // suggestedSize, rejectReason, no allocations
    }
    w.str("");  // warningText
    // Randomize, conditions, adjusted orders.
    w.boolean(false).boolean(false).integer(0).str("None");
    for (int i = 0; i < 6; ++i) {
        w.str(kUnsetDouble);
    }
    w.integer(0);
    // Tail.
    w.str("").str("").str("").integer(0).boolean(true).boolean(false).boolean(false);
    w.boolean(false).str("").str("").boolean(false);
    // The optional tail is appended in ascending version order, so each newer version only extends
    // what an older one reads. At 185, for instance, the first four blocks are written and add
    // eight fields. A new threshold belongs in version order too.
    if (sv >= kPegBestPegMidOffsets) {
        w.str("").integer(100).str("0.02").str("").str("");
    }
    if (sv >= kCustomerAccount) {
        w.str("");
    }
    if (sv >= kProfessionalCustomer) {
        w.boolean(false);
    }
    if (sv >= kBondAccruedInterest) {
        w.str("");
    }
    if (sv >= kIncludeOvernight) {
        w.boolean(false);
    }
    if (sv >= kCmeTaggingFieldsInOpenOrder) {
        w.str("").str("");
    }
    if (sv >= kSubmitter) {
        w.str("");
    }
    if (sv >= kImbalanceOnly) {
        w.boolean(false);
    }
    return w.payload();
}

// The remaining quantity is derived here rather than stored: an order for 100 with 40 filled
// reports 40 and 60. The order must therefore hold its up-to-date filled amount and status before
// this is called.
std::string order_status(const Order& order) {
    return FieldWriter()
        .integer(3)
        .integer(order.order_id)
        .str(order.status)
        .decimal(order.filled)
        .decimal(order.quantity - order.filled)
        .real(order.average_fill_price)
        .integer(order.perm_id)
        .integer(0)
        .real(order.last_fill_price)
        .integer(order.client_id)
        .str("")
        .real(0)
        .payload();
}

std::string open_order_end() {
    return FieldWriter().integer(53).integer(1).payload();
}

// Starts like open_order, with the same 5 and the order id, then puts `n/a` where the contract id
// belongs and stops. The order id can still be read before decoding fails.
std::string garbled_open_order(const Order& order) {
    return FieldWriter().integer(5).integer(order.order_id).str("n/a").payload();
}

// Combines one fill with the order it belongs to. Shares and price come from the execution, while
// the cumulative quantity and average price come from the order, so those reflect whatever fills
// the order holds at the time of the call.
std::string exec_details(int sv, int req_id, const Order& order, const Contract& contract,
                         const Execution& execution) {
    FieldWriter w;
    w.integer(11).integer(req_id).integer(order.order_id);
    w.integer(contract.con_id).str(contract.symbol).str(contract.sec_type).str("").str("0.0");
    w.str("").str("").str(execution.exchange).str(contract.currency).str(contract.symbol);
    w.str(contract.trading_class);
    w.str(execution.exec_id).str(execution.time).str(order.account).str(execution.exchange);
    // Executions name the side differently from orders: BUY becomes BOT, and any other action is
    // reported as SLD.
    w.str(order.action == "BUY" ? "BOT" : "SLD").decimal(execution.shares).real(execution.price);
    w.integer(order.perm_id).integer(order.client_id).integer(0);
    w.decimal(order.filled).real(order.average_fill_price);
    w.str(order.order_ref).str("").str("").str("").integer(2);
    if (sv >= kPendingPriceRevision) {
        w.boolean(false);
    }
    if (sv >= kSubmitter) {
        w.str("");
    }
    return w.payload();
}

std::string exec_details_end(int req_id) {
    return FieldWriter().integer(55).integer(1).integer(req_id).payload();
}

// The exec id is what ties this report to its exec_details message. The two unset doubles and the
// empty field after the currency are sent for every fill.
std::string commission_report(std::string_view exec_id, double commission,
                              std::string_view currency) {
    return FieldWriter()
        .integer(59)
        .integer(1)
        .str(exec_id)
        .str(java_double(commission))
        .str(currency)
        .str(kUnsetDouble)
        .str(kUnsetDouble)
        .str("")
        .payload();
}

// Order types and exchanges TWS lists for a US stock routed through SMART.
constexpr std::string_view kStockOrderTypes =
    "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AON,AVGCOST,BASKET,BENCHPX,CASHQTY,COND,CONDORDER,"
    "DARKONLY,DARKPOLL,DAY,DEACT,DEACTDIS,DEACTEOD,DIS,DUR,GAT,GTC,GTD,GTT,HID,IBKRATS,ICE,IMB,"
    "IOC,LIT,LMT,LOC,MIDPX,MIT,MKT,MOC,MTL,NGCOMB,NODARK,NONALGO,OCA,OPG,OPGREROUT,PEGBENCH,"
    "PEGMID,POSTATS,POSTONLY,PREOPGRTH,PRICECHK,REL,REL2MID,RELPCTOFS,RPI,RTH,SCALE,SCALEODD,"
    "SCALERST,SIZECHK,SNAPMID,SNAPMKT,SNAPREL,STP,STPLMT,SWEEP,TRAIL,TRAILLIT,TRAILLMT,TRAILMIT,"
    "WHATIF";
constexpr std::string_view kStockExchanges =
    "SMART,AMEX,NYSE,CBOE,PHLX,ISE,CHX,ARCA,ISLAND,DRCTEDGE,BEX,BATS,EDGEA,CSFBALGO,JEFFALGO,BYX,"
    "IEX,EDGX,FOXRIVER,PEARL,NYSENAT,LTSE,MEMX,PSX";
// Runs parallel to kStockExchanges: the entry at a given place applies to the exchange at that
// place, so a change to one list needs a matching change to the other.
constexpr std::string_view kStockMarketRules =
    "26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26";

// `exchange` is written where the contract's own exchange goes, separately from its primary
// exchange, so the same contract can be described once per venue.
std::string contract_data(int sv, int req_id, const Contract& contract, std::string_view exchange) {
    FieldWriter w;
    w.integer(10).integer(req_id).str(contract.symbol).str(contract.sec_type).str("");
    if (sv >= kLastTradeDate) {
        w.str("");
    }
    w.str("0").str("").str(exchange).str(contract.currency).str(contract.symbol);
    w.str(contract.trading_class).str(contract.trading_class).integer(contract.con_id);
    w.real(contract.min_tick).str("").str(kStockOrderTypes).str(kStockExchanges);
    w.integer(1).integer(0).str(contract.long_name).str(contract.primary_exchange).str("");
    w.str(contract.industry).str(contract.category).str(contract.subcategory).str("US/Eastern");
    w.str(contract.trading_hours).str(contract.liquid_hours).str("").str("");
    // Security ids are a count followed by that many tag and value pairs. Without an ISIN the
    // count is 0 and no pair may follow.
    if (contract.isin.empty()) {
        w.integer(0);
    } else {
        w.integer(1).str("ISIN").str(contract.isin);
    }
    w.integer(1).str("").str("").str(kStockMarketRules).str("").str("COMMON");
    w.decimal(1).decimal(1).decimal(100);
    // These fields need both a new enough version and a FUND contract; for a stock nothing is
    // written at any version.
    if (sv >= kFundDataFields && contract.sec_type == "FUND") {
        for (int i = 0; i < 17; ++i) {
            w.str("");
        }
    }
    // A count of zero reasons, so no entries follow it.
    if (sv >= kIneligibilityReasons) {
        w.integer(0);
    }
    return w.payload();
}

std::string contract_data_end(int req_id) {
    return FieldWriter().integer(52).integer(1).integer(req_id).payload();
}

// Nested counted lists: the number of contracts, then for each its fields, a count of derivative
// types and the types themselves. An empty result is just a count of 0. The pointers are
// dereferenced unchecked, so none may be null.
std::string symbol_samples(int sv, int req_id, const std::vector<const Contract*>& contracts) {
    FieldWriter w;
    w.integer(79).integer(req_id).integer(static_cast<std::int64_t>(contracts.size()));
    for (const Contract* c : contracts) {
        w.integer(c->con_id).str(c->symbol).str(c->sec_type).str(c->sample_exchange);
        w.str(c->currency).integer(static_cast<std::int64_t>(c->derivative_sec_types.size()));
        for (const std::string& type : c->derivative_sec_types) {
            w.str(type);
        }
        // Checked inside the loop because the two extra fields belong to each contract, not to the
        // end of the message.
        if (sv >= kBondIssuerId) {
            w.str(c->long_name).str("");
        }
    }
    return w.payload();
}

std::string pnl(int req_id, std::optional<double> daily, std::optional<double> unrealized,
                std::optional<double> realized) {
    // Keeps absent apart from zero: a P&L of 0 is sent as `0.0`, a missing one as the unset
    // marker.
    auto value = [](std::optional<double> v) {
        return v ? java_double(*v) : std::string(kUnsetDouble);
    };
    return FieldWriter()
        .integer(94)
        .integer(req_id)
        .str(value(daily))
        .str(value(unrealized))
        .str(value(realized))
        .payload();
}

// tickPrice version 6: attribute mask 0 (cannot auto-execute, not past limit, not pre-open).
std::string tick_price(int req_id, int tick_type, double price, double size) {
    return FieldWriter()
        .integer(1)
        .integer(6)
        .integer(req_id)
        .integer(tick_type)
        .str(java_double(price))
        .decimal(size)
        .integer(0)
        .payload();
}

// Carries the size without a price or the trailing mask that tick_price sends; the request id and
// tick type tell the client which value it updates.
std::string tick_size(int req_id, int tick_type, double size) {
    return FieldWriter()
        .integer(2)
        .integer(6)
        .integer(req_id)
        .integer(tick_type)
        .decimal(size)
        .payload();
}

std::string tick_string(int req_id, int tick_type, std::string_view value) {
    return FieldWriter()
        .integer(46)
        .integer(6)
        .integer(req_id)
        .integer(tick_type)
        .str(value)
        .payload();
}

std::string tick_req_params(int req_id, double min_tick, std::string_view bbo_exchange,
                            int snapshot_permissions) {
    return FieldWriter()
        .integer(81)
        .integer(req_id)
        .str(java_double(min_tick))
        .str(bbo_exchange)
        .integer(snapshot_permissions)
        .payload();
}

std::string market_data_type(int req_id, int type) {
    return FieldWriter().integer(58).integer(1).integer(req_id).integer(type).payload();
}

}  // namespace sim::tws
