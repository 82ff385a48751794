/*
 * Turns JSON into typed records and writes orders back as indented JSON text. Each record's reader
 * pulls its members through one `Reader` and ends in `finish`, and readers nest, so an order's
 * legs and a position's key follow the same rules as when decoded alone. The `decode_` functions
 * convert a reader's outcome to a `Result`, and the `_text` functions run `parse_json` first. In
 * the other direction, `encode_order_pretty` gives one string to `PrettyObject`, which appends to
 * it in call order. The timestamp and status formatters stand apart from both paths.
 */
#include "quenda/types.hpp"

#include <chrono>
#include <cmath>

#include <date/date.h>
#include <fmt/format.h>

#include "json_kinds.hpp"
#include "types_json.hpp"

namespace quenda {

namespace kinds = json_kinds;
using nlohmann::json;

// Prices and quantities of legs and orders go through `lenient_real`, while positions, instruments
// and metrics use `strict_real`. A new numeric member should take the kind its record already
// uses.
kinds::Decoded<OrderLeg> read_order_leg(const json& value) {
    kinds::Reader in(value, "OrderLeg");
    OrderLeg leg;
    in.read("instrument", leg.instrument, kinds::text);
    in.read("positionEffect", leg.positionEffect, kinds::text);
    in.read("price", leg.price, kinds::lenient_real);
    in.read("legRatio", leg.legRatio, kinds::lenient_real);
    in.read("quantity", leg.quantity, kinds::lenient_real);
    in.read("filledQuantity", leg.filledQuantity, kinds::lenient_real);
    in.read("remainingQuantity", leg.remainingQuantity, kinds::lenient_real);
    in.read("averagePrice", leg.averagePrice, kinds::lenient_real);
    // `finish` comes after the last read because it builds the outcome from the reader and the
    // filled record together.
    return in.finish(std::move(leg));
}

kinds::Decoded<Order> read_order(const json& value) {
    kinds::Reader in(value, "Order");
    Order order;
    in.read("account", order.account, kinds::text);
    // The id may arrive as a string or a number but is held as text, so an id that was read as a
    // number is written back quoted by `encode_order_pretty`.
    in.read("orderId", order.orderId, kinds::text_or_number);
    in.read("orderCode", order.orderCode, kinds::text);
    in.read("version", order.version, kinds::int64);
    in.read("clientOrderId", order.clientOrderId, kinds::text);
    in.read("actionCode", order.actionCode, kinds::text);
    in.read("legCount", order.legCount, kinds::int64);
    in.read("type", order.type, kinds::text);
    in.read("instrument", order.instrument, kinds::text);
    in.read("status", order.status, kinds::text);
    in.read("finalStatus", order.finalStatus, kinds::boolean);
    in.read("side", order.side, kinds::text);
    in.read("tif", order.tif, kinds::text);
    // `list_of_objects` makes a list kind out of an element reader; `decode_orders` uses it the
    // same way one level up.
    in.read("legs", order.legs, kinds::list_of_objects(read_order_leg));
    in.read("issueTime", order.issueTime, kinds::text);
    in.read("transactionTime", order.transactionTime, kinds::text);
    in.read("orderChainId", order.orderChainId, kinds::text_or_number);
    in.read("quantity", order.quantity, kinds::lenient_real);
    in.read("limitPrice", order.limitPrice, kinds::lenient_real);
    in.read("averagePrice", order.averagePrice, kinds::lenient_real);
    in.read("filledQuantity", order.filledQuantity, kinds::lenient_real);
    in.read("remainingQuantity", order.remainingQuantity, kinds::lenient_real);
    in.read("timeInForce", order.timeInForce, kinds::text);
    in.read("instruments", order.instruments, kinds::raw);
    in.read("createdTime", order.createdTime, kinds::int64);
    in.read("modifiedTime", order.modifiedTime, kinds::int64);
    in.read("lastFillTime", order.lastFillTime, kinds::int64);
    return in.finish(std::move(order));
}

kinds::Decoded<PositionKey> read_position_key(const json& value) {
    kinds::Reader in(value, "PositionKey");
    PositionKey key;
    in.read("instrumentId", key.instrumentId, kinds::text_or_number);
    in.read("positionCode", key.positionCode, kinds::text);
    return in.finish(std::move(key));
}

kinds::Decoded<Position> read_position(const json& value) {
    kinds::Reader in(value, "Position");
    Position position;
    in.read("uid", position.uid, kinds::text);
    in.read("accountId", position.accountId, kinds::text);
    // A record reader has the shape of a decoding kind, JSON in and `Decoded` out, so it can be
    // passed directly where a nested object is expected.
    in.read("positionKey", position.positionKey, read_position_key);
    in.read("quantity", position.quantity, kinds::strict_real);
    in.read("cost", position.cost, kinds::strict_real);
    in.read("costBasis", position.costBasis, kinds::strict_real);
    in.read("openCost", position.openCost, kinds::strict_real);
    in.read("marginRate", position.marginRate, kinds::strict_real);
    in.read("time", position.time, kinds::int64);
    in.read("modifiedTime", position.modifiedTime, kinds::int64);
    in.read("userLogin", position.userLogin, kinds::text);
    in.read("takeProfit", position.takeProfit, kinds::raw);
    in.read("stopLoss", position.stopLoss, kinds::raw);
    in.read("symbol", position.symbol, kinds::text);
    return in.finish(std::move(position));
}

kinds::Decoded<Instrument> read_instrument(const json& value) {
    kinds::Reader in(value, "Instrument");
    Instrument instrument;
    in.read("id", instrument.id, kinds::text_or_number);
    in.read("symbol", instrument.symbol, kinds::text);
    in.read("description", instrument.description, kinds::text);
    in.read("type", instrument.type, kinds::text);
    in.read("subtype", instrument.subtype, kinds::text);
    in.read("currency", instrument.currency, kinds::text);
    in.read("currencyPrecision", instrument.currencyPrecision, kinds::int32);
    in.read("precision", instrument.precision, kinds::int32);
    in.read("pipsSize", instrument.pipsSize, kinds::strict_real);
    in.read("quantityIncrement", instrument.quantityIncrement, kinds::strict_real);
    in.read("quantityPrecision", instrument.quantityPrecision, kinds::int32);
    in.read("priceIncrement", instrument.priceIncrement, kinds::strict_real);
    in.read("lotSize", instrument.lotSize, kinds::strict_real);
    in.read("multiplier", instrument.multiplier, kinds::strict_real);
    in.read("open", instrument.open, kinds::boolean);
    in.read("tradingHours", instrument.tradingHours, kinds::text);
    in.read("additionalFields", instrument.additionalFields, kinds::text_map);
    return in.finish(std::move(instrument));
}

kinds::Decoded<AccountMetrics> read_account_metrics(const json& value) {
    kinds::Reader in(value, "AccountMetrics");
    AccountMetrics metrics;
    in.read("availableFunds", metrics.availableFunds, kinds::strict_real);
    in.read("openPl", metrics.openPl, kinds::strict_real);
    in.read("equity", metrics.equity, kinds::strict_real);
    in.read("initialMargin", metrics.initialMargin, kinds::strict_real);
    in.read("maintenanceMargin", metrics.maintenanceMargin, kinds::strict_real);
    in.read("netLiquidation", metrics.netLiquidation, kinds::strict_real);
    in.read("cashWithoutLoan", metrics.cashWithoutLoan, kinds::strict_real);
    in.read("stockBuyingPower", metrics.stockBuyingPower, kinds::strict_real);
    in.read("settledFunds", metrics.settledFunds, kinds::strict_real);
    in.read("dayClosedPl", metrics.dayClosedPl, kinds::strict_real);
    in.read("dayNetPl", metrics.dayNetPl, kinds::strict_real);
    in.read("dayOpenPl", metrics.dayOpenPl, kinds::strict_real);
    // Copied rather than moved: the members read here are all reals, so a move would save nothing.
    return in.finish(metrics);
}

Result<json> parse_json(std::string_view text) {
    return kinds::to_result(kinds::parse(text));
}

// `to_result` only converts the outcome. The member rules stay in `read_order`, so a change there
// reaches single and list decoding alike.
Result<Order> decode_order(const json& value) {
    return kinds::to_result(read_order(value));
}

Result<OrderLeg> decode_order_leg(const json& value) {
    return kinds::to_result(read_order_leg(value));
}

Result<Position> decode_position(const json& value) {
    return kinds::to_result(read_position(value));
}

Result<PositionKey> decode_position_key(const json& value) {
    return kinds::to_result(read_position_key(value));
}

Result<Instrument> decode_instrument(const json& value) {
    return kinds::to_result(read_instrument(value));
}

Result<AccountMetrics> decode_account_metrics(const json& value) {
    return kinds::to_result(read_account_metrics(value));
}

Result<std::vector<Order>> decode_orders(const json& value) {
    // The first call builds the list decoder, the second runs it on `value`.
    return kinds::to_result(kinds::list_of_objects(read_order)(value));
}

Result<std::vector<Position>> decode_positions(const json& value) {
    return kinds::to_result(kinds::list_of_objects(read_position)(value));
}

Result<std::vector<Instrument>> decode_instruments(const json& value) {
    return kinds::to_result(kinds::list_of_objects(read_instrument)(value));
}

Result<std::vector<Order>> decode_orders_text(std::string_view text) {
    // The lambda runs only when parsing succeeded; a parse error is passed on as it is. The parsed
    // document is a temporary that ends with this statement, so the records must own whatever they
    // keep from it.
    return parse_json(text).and_then([](const json& value) { return decode_orders(value); });
}

Result<std::vector<Position>> decode_positions_text(std::string_view text) {
    return parse_json(text).and_then([](const json& value) { return decode_positions(value); });
}

Result<std::vector<Instrument>> decode_instruments_text(std::string_view text) {
    return parse_json(text).and_then([](const json& value) { return decode_instruments(value); });
}

namespace {

/// Writes the members of one JSON object in pretty form, in the order they are added.
class PrettyObject {
  public:
    // `indent` is the level of the braces, and members sit one level deeper. The opening brace is
    // written at once, but no destructor writes the closing one, so each object needs a call to
    // `close`.
    PrettyObject(std::string& out, int indent) : out_(out), indent_(indent) { out_ += '{'; }

    void text(std::string_view name, const std::optional<std::string>& value) {
        member(name);
        // The JSON library does the quoting and escaping. With `replace`, bytes that are not valid
        // UTF-8 become U+FFFD instead of making `dump` throw, and `false` leaves valid non-ASCII
        // characters unescaped.
        out_ += value ? json(*value).dump(-1, ' ', false, json::error_handler_t::replace) : "null";
    }
    void integer(std::string_view name, const std::optional<std::int64_t>& value) {
        member(name);
        out_ += value ? std::to_string(*value) : "null";
    }
    void boolean(std::string_view name, const std::optional<bool>& value) {
        member(name);
        out_ += value ? (*value ? "true" : "false") : "null";
    }
    void real(std::string_view name, const std::optional<double>& value) {
        member(name);
        // JSON has no form for NaN or infinity, so both are written as `null`, just like an absent
        // value.
        out_ += value && std::isfinite(*value) ? kinds::format_real(*value) : "null";
    }
    // Defined after `write_leg`, which it calls and which itself needs this class to be complete.
    void legs(std::string_view name, const std::optional<std::vector<OrderLeg>>& legs);

    void close() {
        // An object without members stays `{}` on one line; otherwise the brace goes on its own
        // line at the object's level.
        if (!first_) {
            newline(indent_);
        }
        out_ += '}';
    }

  private:
    // Leaves the output right after the colon, so the caller must append exactly one value next.
    // The comma is written before every member but the first, which avoids a trailing one. `name`
    // is not escaped, so it must be a plain literal such as those used here.
    void member(std::string_view name) {
        out_ += first_ ? "" : ",";
        first_ = false;
        newline(indent_ + 1);
        out_ += '"';
        out_ += name;
        out_ += "\": ";
    }
    void newline(int indent) {
        out_ += '\n';
        // Two spaces per level, so level 3 gives 6. The level must not be negative, as the cast
        // would turn it into a huge count.
        out_.append(static_cast<std::size_t>(indent) * 2, ' ');
    }

    // The caller's string, which must outlive this object. Nested objects append to the same one,
    // so their text lands in place without joining pieces.
    std::string& out_;
    int indent_;
    bool first_ = true;
};

void write_leg(std::string& out, int indent, const OrderLeg& leg) {
    PrettyObject object(out, indent);
    object.text("instrument", leg.instrument);
    object.text("positionEffect", leg.positionEffect);
    object.real("price", leg.price);
    object.real("legRatio", leg.legRatio);
    object.real("quantity", leg.quantity);
    object.real("filledQuantity", leg.filledQuantity);
    object.real("remainingQuantity", leg.remainingQuantity);
    object.real("averagePrice", leg.averagePrice);
    object.close();
}

// Absent legs become `null` and an empty list becomes `[]`. In an order at level 0 the key sits at
// level 1, the braces of each leg at level 2 and its members at level 3; the closing bracket
// returns to level 1.
void PrettyObject::legs(std::string_view name, const std::optional<std::vector<OrderLeg>>& legs) {
    member(name);
    if (!legs) {
        out_ += "null";
        return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < legs->size(); ++i) {
        out_ += i == 0 ? "" : ",";
        newline(indent_ + 2);
        write_leg(out_, indent_ + 2, (*legs)[i]);
    }
    if (!legs->empty()) {
        newline(indent_ + 1);
    }
    out_ += ']';
}

}  // namespace

// Writes `account` through `timeInForce` in the order `read_order` reads them. `instruments` and
// the three integer times are not part of the output.
std::string encode_order_pretty(const Order& order) {
    std::string out;
    PrettyObject object(out, 0);
    object.text("account", order.account);
    object.text("orderId", order.orderId);
    object.text("orderCode", order.orderCode);
    object.integer("version", order.version);
    object.text("clientOrderId", order.clientOrderId);
    object.text("actionCode", order.actionCode);
    object.integer("legCount", order.legCount);
    object.text("type", order.type);
    object.text("instrument", order.instrument);
    object.text("status", order.status);
    object.boolean("finalStatus", order.finalStatus);
    object.text("side", order.side);
    object.text("tif", order.tif);
    object.legs("legs", order.legs);
    object.text("issueTime", order.issueTime);
    object.text("transactionTime", order.transactionTime);
    object.text("orderChainId", order.orderChainId);
    object.real("quantity", order.quantity);
    object.real("limitPrice", order.limitPrice);
    object.real("averagePrice", order.averagePrice);
    object.real("filledQuantity", order.filledQuantity);
    object.real("remainingQuantity", order.remainingQuantity);
    object.text("timeInForce", order.timeInForce);
    object.close();
    return out;
}

// Gives UTC to the whole second, dropping the milliseconds: 1500 becomes `1970-01-01T00:00:01Z`. A
// day outside the calendar gives an empty string, which callers must expect.
std::string epoch_ms_to_iso(std::int64_t ms) {
    using namespace std::chrono;
    // The calendar covers the years -32767 to 32767; checked in 64-bit days before any narrower
    // conversion can wrap.
    constexpr auto first_day = date::sys_days{date::year::min() / date::January / 1};
    constexpr auto last_day = date::sys_days{date::year::max() / date::December / 31};
    // Rounds towards the past, also before 1970: -1 ms becomes second -1, where truncation would
    // give 0 and the wrong day.
    const auto instant = floor<seconds>(sys_time<milliseconds>{milliseconds{ms}});
    // Second -1 falls in day -1, which leaves 86399 seconds, or 23:59:59, so the time of day is
    // never negative. The count stays 64-bit because the largest input is about 107 billion days,
    // beyond 32 bits.
    const auto day = floor<duration<std::int64_t, days::period>>(instant);
    if (day.time_since_epoch().count() < first_day.time_since_epoch().count() ||
        day.time_since_epoch().count() > last_day.time_since_epoch().count()) {
        return {};
    }
    // date::format would build a stream per call; this is on the path of every pushed order.
    const date::year_month_day ymd{date::sys_days{duration_cast<days>(day.time_since_epoch())}};
    const date::hh_mm_ss<seconds> time{instant - day};
    const int year = static_cast<int>(ymd.year());
    // The sign is written apart because `{:04}` would count it in the width: year -5 gives
    // `-0005`, not `-005`. Negating is fine since the lowest year is -32767.
    return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year < 0 ? "-" : "",
                       year < 0 ? -year : year, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

// The returned views point at string literals, so they stay valid for the whole program.
std::string_view to_string(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending:
            return "Pending";
        case ShortLocateStatus::Quoted:
            return "Quoted";
        case ShortLocateStatus::Accepted:
            return "Accepted";
        case ShortLocateStatus::Declined:
            return "Declined";
        case ShortLocateStatus::Expired:
            return "Expired";
        case ShortLocateStatus::Failed:
            return "Failed";
    }
    // Reached only by a value that matches no enumerator above. Having no `default` lets compilers
    // warn when a new status lacks a case.
    return "Unknown";
}

}  // namespace quenda
