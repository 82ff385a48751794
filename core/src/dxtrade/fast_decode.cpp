#include "dxtrade/fast_decode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <simdjson.h>

#include "json_kinds.hpp"

namespace quenda::dxtrade {
namespace {

namespace dom = simdjson::dom;
using simdjson::dom::element_type;

/// Deeper nesting is left to the reference path, which fails only past `json_kinds::kMaxDepth`.
constexpr std::size_t kMaxDepth = 64;
static_assert(kMaxDepth < json_kinds::kMaxDepth);

/// A parser or buffer grown past this by one large message is released after it.
constexpr std::size_t kRetainedCapacity = std::size_t{8} * 1024 * 1024;

// ---- Whole-document checks ---------------------------------------------------------------------

/// Slot of a member name in the open-addressing table of `names_distinct`.
std::size_t name_slot(std::string_view name, std::size_t mask) {
    std::uint64_t head = 0;
    std::memcpy(&head, name.data(), std::min<std::size_t>(name.size(), sizeof head));
    const std::uint64_t tail = name.empty() ? 0 : static_cast<unsigned char>(name.back());
    const std::uint64_t hash = (head ^ (tail << 48) ^ name.size()) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(hash >> 32) & mask;
}

bool names_distinct(dom::object object) {
    constexpr std::size_t kSlots = 256;  // a power of two, at least twice the names hashed
    if (object.size() > kSlots / 2) {
        std::vector<std::string_view> names;
        names.reserve(object.size());
        for (const dom::key_value_pair member : object) {
            names.push_back(member.key);
        }
        std::sort(names.begin(), names.end());
        return std::adjacent_find(names.begin(), names.end()) == names.end();
    }
    std::array<std::string_view, kSlots / 2> names;
    std::array<std::uint8_t, kSlots> slots{};  // 0: empty, else index + 1 into `names`
    std::size_t count = 0;
    for (const dom::key_value_pair member : object) {
        std::size_t slot = name_slot(member.key, kSlots - 1);
        for (; slots[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
            if (names[slots[slot] - 1] == member.key) {
                return false;
            }
        }
        names[count] = member.key;
        slots[slot] = static_cast<std::uint8_t>(++count);
    }
    return true;
}

/// True when no object inside `value` names a member twice and nesting stays within kMaxDepth
/// (the reference parser rejects the first anywhere in the text, and deep nesting).
bool well_formed(dom::element value, std::size_t depth) {
    dom::array array;
    if (value.get_array().get(array) == simdjson::SUCCESS) {
        if (depth >= kMaxDepth) {
            return false;
        }
        for (const dom::element item : array) {
            if (!well_formed(item, depth + 1)) {
                return false;
            }
        }
        return true;
    }
    dom::object object;
    if (value.get_object().get(object) == simdjson::SUCCESS) {
        if (depth >= kMaxDepth || !names_distinct(object)) {
            return false;
        }
        for (const dom::key_value_pair member : object) {
            if (!well_formed(member.value, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

// ---- Kinds: each reads one present, non-null member value; false when the reference path must
// decide (the value would fail there, or this path does not cover it) -----------------------------

bool text(dom::element value, std::optional<std::string>& out) {
    std::string_view view;
    if (value.get_string().get(view) != simdjson::SUCCESS) {
        return false;
    }
    out.emplace(view);
    return true;
}

/// Strings and integers; reals (whose rendering needs care), booleans, arrays and objects are
/// left to the reference path.
bool text_or_integer(dom::element value, std::optional<std::string>& out) {
    switch (value.type()) {
        case element_type::STRING:
            return text(value, out);
        case element_type::INT64:
            out = std::to_string(value.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = std::to_string(value.get_uint64().value_unsafe());
            return true;
        default:
            return false;
    }
}

bool number(dom::element value, double& out) {
    switch (value.type()) {
        case element_type::INT64:
            out = static_cast<double>(value.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = static_cast<double>(value.get_uint64().value_unsafe());
            return true;
        case element_type::DOUBLE:
            out = value.get_double().value_unsafe();
            return true;
        default:
            return false;
    }
}

bool strict_real(dom::element value, std::optional<double>& out) {
    double real = 0;
    if (!number(value, real)) {
        return false;
    }
    out = real;
    return true;
}

/// Any number; every other value leaves the member absent.
bool lenient_real(dom::element value, std::optional<double>& out) {
    double real = 0;
    if (number(value, real)) {
        out = real;
    }
    return true;
}

/// The parser gives INT64 to every integer within the signed 64-bit range.
bool int64(dom::element value, std::optional<std::int64_t>& out) {
    if (value.type() != element_type::INT64) {
        return false;
    }
    out = value.get_int64().value_unsafe();
    return true;
}

bool int32(dom::element value, std::optional<std::int32_t>& out) {
    if (value.type() != element_type::INT64) {
        return false;
    }
    const std::int64_t number = value.get_int64().value_unsafe();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    out = static_cast<std::int32_t>(number);
    return true;
}

bool boolean(dom::element value, std::optional<bool>& out) {
    if (value.type() != element_type::BOOL) {
        return false;
    }
    out = value.get_bool().value_unsafe();
    return true;
}

bool text_map(dom::element value, std::optional<std::map<std::string, std::string>>& out) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return false;
    }
    std::map<std::string, std::string> entries;
    for (const dom::key_value_pair member : object) {
        std::string_view entry;
        if (member.value.get_string().get(entry) != simdjson::SUCCESS) {
            return false;
        }
        entries.emplace(member.key, entry);
    }
    out = std::move(entries);
    return true;
}

/// A raw member is kept as an nlohmann value by the reference path; present, it goes there.
bool raw(dom::element /*value*/, std::optional<nlohmann::json>& /*out*/) {
    return false;
}

/// Reads the members of one object, as `json_kinds::Reader` does: absent and null leave a field
/// absent; members not read are ignored.
class Members {
  public:
    explicit Members(dom::object object) : object_(object) {}

    template <typename T, typename Kind>
    void read(std::string_view name, std::optional<T>& out, Kind kind) {
        dom::element value;
        if (!ok_ || object_.at_key(name).get(value) != simdjson::SUCCESS || value.is_null()) {
            return;
        }
        ok_ = kind(value, out);
    }

    bool ok() const { return ok_; }

  private:
    dom::object object_;
    bool ok_ = true;
};

/// An array of objects, each read by `read`; an element in array form goes to the reference path.
template <typename T, typename Read>
bool list(dom::element value, std::vector<T>& out, Read read) {
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        return false;
    }
    out.reserve(array.size());
    for (const dom::element item : array) {
        dom::object object;
        if (item.get_object().get(object) != simdjson::SUCCESS) {
            return false;
        }
        T record;
        if (!read(Members(object), record)) {
            return false;
        }
        out.push_back(std::move(record));
    }
    return true;
}

// ---- Records -----------------------------------------------------------------------------------

bool read_order_leg(Members in, OrderLeg& leg) {
    in.read("instrument", leg.instrument, text);
    in.read("positionEffect", leg.positionEffect, text);
    in.read("price", leg.price, lenient_real);
    in.read("legRatio", leg.legRatio, lenient_real);
    in.read("quantity", leg.quantity, lenient_real);
    in.read("filledQuantity", leg.filledQuantity, lenient_real);
    in.read("remainingQuantity", leg.remainingQuantity, lenient_real);
    in.read("averagePrice", leg.averagePrice, lenient_real);
    return in.ok();
}

bool legs(dom::element value, std::optional<std::vector<OrderLeg>>& out) {
    std::vector<OrderLeg> items;
    if (!list(value, items, read_order_leg)) {
        return false;
    }
    out = std::move(items);
    return true;
}

bool read_order(Members in, Order& order) {
    in.read("account", order.account, text);
    in.read("orderId", order.orderId, text_or_integer);
    in.read("orderCode", order.orderCode, text);
    in.read("version", order.version, int64);
    in.read("clientOrderId", order.clientOrderId, text);
    in.read("actionCode", order.actionCode, text);
    in.read("legCount", order.legCount, int64);
    in.read("type", order.type, text);
    in.read("instrument", order.instrument, text);
    in.read("status", order.status, text);
    in.read("finalStatus", order.finalStatus, boolean);
    in.read("side", order.side, text);
    in.read("tif", order.tif, text);
    in.read("legs", order.legs, legs);
    in.read("issueTime", order.issueTime, text);
    in.read("transactionTime", order.transactionTime, text);
    in.read("orderChainId", order.orderChainId, text_or_integer);
    in.read("quantity", order.quantity, lenient_real);
    in.read("limitPrice", order.limitPrice, lenient_real);
    in.read("averagePrice", order.averagePrice, lenient_real);
    in.read("filledQuantity", order.filledQuantity, lenient_real);
    in.read("remainingQuantity", order.remainingQuantity, lenient_real);
    in.read("timeInForce", order.timeInForce, text);
    in.read("instruments", order.instruments, raw);
    in.read("createdTime", order.createdTime, int64);
    in.read("modifiedTime", order.modifiedTime, int64);
    in.read("lastFillTime", order.lastFillTime, int64);
    return in.ok();
}

bool position_key(dom::element value, std::optional<PositionKey>& out) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return false;
    }
    Members in(object);
    PositionKey key;
    in.read("instrumentId", key.instrumentId, text_or_integer);
    in.read("positionCode", key.positionCode, text);
    if (in.ok()) {
        out = std::move(key);
    }
    return in.ok();
}

bool read_position(Members in, Position& position) {
    in.read("uid", position.uid, text);
    in.read("accountId", position.accountId, text);
    in.read("positionKey", position.positionKey, position_key);
    in.read("quantity", position.quantity, strict_real);
    in.read("cost", position.cost, strict_real);
    in.read("costBasis", position.costBasis, strict_real);
    in.read("openCost", position.openCost, strict_real);
    in.read("marginRate", position.marginRate, strict_real);
    in.read("time", position.time, int64);
    in.read("modifiedTime", position.modifiedTime, int64);
    in.read("userLogin", position.userLogin, text);
    in.read("takeProfit", position.takeProfit, raw);
    in.read("stopLoss", position.stopLoss, raw);
    in.read("symbol", position.symbol, text);
    return in.ok();
}

bool read_instrument(Members in, Instrument& instrument) {
    in.read("id", instrument.id, text_or_integer);
    in.read("symbol", instrument.symbol, text);
    in.read("description", instrument.description, text);
    in.read("type", instrument.type, text);
    in.read("subtype", instrument.subtype, text);
    in.read("currency", instrument.currency, text);
    in.read("currencyPrecision", instrument.currencyPrecision, int32);
    in.read("precision", instrument.precision, int32);
    in.read("pipsSize", instrument.pipsSize, strict_real);
    in.read("quantityIncrement", instrument.quantityIncrement, strict_real);
    in.read("quantityPrecision", instrument.quantityPrecision, int32);
    in.read("priceIncrement", instrument.priceIncrement, strict_real);
    in.read("lotSize", instrument.lotSize, strict_real);
    in.read("multiplier", instrument.multiplier, strict_real);
    in.read("open", instrument.open, boolean);
    in.read("tradingHours", instrument.tradingHours, text);
    in.read("additionalFields", instrument.additionalFields, text_map);
    return in.ok();
}

bool read_account_metrics(Members in, AccountMetrics& metrics) {
    in.read("availableFunds", metrics.availableFunds, strict_real);
    in.read("openPl", metrics.openPl, strict_real);
    in.read("equity", metrics.equity, strict_real);
    in.read("initialMargin", metrics.initialMargin, strict_real);
    in.read("maintenanceMargin", metrics.maintenanceMargin, strict_real);
    in.read("netLiquidation", metrics.netLiquidation, strict_real);
    in.read("cashWithoutLoan", metrics.cashWithoutLoan, strict_real);
    in.read("stockBuyingPower", metrics.stockBuyingPower, strict_real);
    in.read("settledFunds", metrics.settledFunds, strict_real);
    in.read("dayClosedPl", metrics.dayClosedPl, strict_real);
    in.read("dayNetPl", metrics.dayNetPl, strict_real);
    in.read("dayOpenPl", metrics.dayOpenPl, strict_real);
    return in.ok();
}

struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;
    std::optional<std::int64_t> date;
};

bool read_quote(Members in, QuoteWire& quote) {
    in.read("symbol", quote.symbol, text);
    in.read("bid", quote.bid, strict_real);
    in.read("ask", quote.ask, strict_real);
    in.read("markPrice", quote.markPrice, strict_real);
    in.read("date", quote.date, int64);
    return in.ok();
}

// ---- Messages ----------------------------------------------------------------------------------

/// The envelope's accountId as `value_to_string` renders it, for absent, null, text and integers.
bool account_text(dom::object envelope, std::string& out) {
    dom::element value;
    if (envelope.at_key("accountId").get(value) != simdjson::SUCCESS || value.is_null()) {
        return true;
    }
    std::optional<std::string> rendered;
    if (!text_or_integer(value, rendered)) {
        return false;
    }
    out = std::move(*rendered);
    return true;
}

std::optional<DxTradeMessage> quote_message(dom::element body) {
    std::vector<QuoteWire> wires;
    if (!list(body, wires, read_quote)) {
        return std::nullopt;
    }
    message::Quote quote;
    quote.quotes.reserve(wires.size());
    for (QuoteWire& wire : wires) {
        if (wire.symbol) {
            quote.quotes.push_back(
                PriceQuote{std::move(*wire.symbol), wire.bid, wire.ask, wire.markPrice, wire.date});
        }
    }
    return quote;
}

std::optional<DxTradeMessage> instruments_message(dom::element body) {
    message::Instruments instruments;
    if (!list(body, instruments.instruments, read_instrument)) {
        return std::nullopt;
    }
    return instruments;
}

std::optional<DxTradeMessage> orders_message(dom::element body, std::string account_id) {
    message::Orders orders;
    if (!list(body, orders.orders, read_order)) {
        return std::nullopt;
    }
    for (Order& order : orders.orders) {
        complete_order(order, account_id);
    }
    orders.accountId = std::move(account_id);
    return orders;
}

std::optional<DxTradeMessage> positions_message(dom::element body, std::string account_id) {
    message::Positions positions;
    if (!list(body, positions.positions, read_position)) {
        return std::nullopt;
    }
    positions.accountId = std::move(account_id);
    return positions;
}

std::optional<DxTradeMessage> account_metrics_message(dom::element body, std::string account_id) {
    dom::object object;
    dom::element all;
    dom::object metrics_object;
    if (body.get_object().get(object) != simdjson::SUCCESS ||
        object.at_key("allMetrics").get(all) != simdjson::SUCCESS ||
        all.get_object().get(metrics_object) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    message::AccountMetrics metrics;
    if (!read_account_metrics(Members(metrics_object), metrics.metrics)) {
        return std::nullopt;
    }
    metrics.accountId = std::move(account_id);
    return metrics;
}

std::optional<DxTradeMessage> decode_document(dom::element root) {
    dom::object envelope;
    std::string_view type;
    dom::element body;
    if (root.get_object().get(envelope) != simdjson::SUCCESS ||
        envelope.at_key("type").get_string().get(type) != simdjson::SUCCESS ||
        envelope.at_key("body").get(body) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    const bool quote = type == "QUOTE";
    const bool instruments = type == "INSTRUMENTS";
    const bool orders = type == "ORDERS";
    const bool positions = type == "POSITIONS";
    const bool metrics = type == "ACCOUNT_METRICS";
    std::string account_id;
    if (!(quote || instruments || orders || positions || metrics) ||
        !account_text(envelope, account_id) || !well_formed(root, 0)) {
        return std::nullopt;
    }
    if (quote) {
        return quote_message(body);
    }
    if (instruments) {
        return instruments_message(body);
    }
    if (orders) {
        return orders_message(body, std::move(account_id));
    }
    if (positions) {
        return positions_message(body, std::move(account_id));
    }
    return account_metrics_message(body, std::move(account_id));
}

/// One parser and padded copy of the text per thread; the parser's buffers are reused.
struct Scratch {
    dom::parser parser;
    std::vector<char> padded;

    /// Releases the parser's and the buffer's memory where it exceeds `limit` bytes.
    void release(std::size_t limit) {
        if (parser.capacity() > limit) {
            parser = dom::parser();
        }
        if (padded.capacity() > limit) {
            padded = std::vector<char>();
        }
    }
};

}  // namespace

std::optional<DxTradeMessage> fast_decode(std::string_view text) {
    thread_local Scratch scratch;
    try {
        scratch.padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
        if (!text.empty()) {
            std::memcpy(scratch.padded.data(), text.data(), text.size());
        }
        dom::element root;
        std::optional<DxTradeMessage> message;
        if (scratch.parser.parse(scratch.padded.data(), text.size(), false).get(root) ==
            simdjson::SUCCESS) {
            message = decode_document(root);
        }
        scratch.release(kRetainedCapacity);
        return message;
    } catch (const std::bad_alloc&) {
        scratch.release(0);
        return std::nullopt;
    }
}

}  // namespace quenda::dxtrade
