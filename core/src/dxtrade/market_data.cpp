/*
 * Decodes market-data and short-locate bodies from JSON into message types. Elements are first
 * read into wire structs whose fields are all optional, which keeps an absent value apart from
 * zero; a second step then builds the public type. For quotes and trades that step drops elements
 * without a symbol, whereas an error from the array reader fails the whole body. A short-locate
 * update is decoded, then converted by choosing among overlapping fields and filling in defaults;
 * if either stage fails, a debug line is written and no message results.
 */
#include "dxtrade/market_data.hpp"

#include <chrono>

#include <fmt/format.h>

#include "dxtrade/wire_record.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

using json_kinds::Decoded;
using nlohmann::json;

// Only symbol, last and time go on into a PriceQuote. The volume, quantity and lastDirection
// fields are decoded and then go no further.
struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> lastDirection;
};

// No value in here outlives decoding: decode_summary_body looks only at whether the read
// succeeded.
struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh;
    std::optional<double> dayLow;
    std::optional<double> dayOpen;
    std::optional<double> dayClosePrice;
    std::optional<double> prevDayClose;
    std::optional<std::int64_t> openInterest;
    std::optional<std::int64_t> quantity;
};

// The field names appear twice, in the list given to read_wire_record and in the reads of the
// callback, in the same order. Keep the two in step when a field is added or removed.
Decoded<QuoteWire> read_quote(const json& value) {
    return read_wire_record(value, "QuoteWire", {"symbol", "bid", "ask", "markPrice", "date"},
                            [](json_kinds::Reader& in) {
                                QuoteWire quote;
                                in.read("symbol", quote.symbol, json_kinds::text);
                                in.read("bid", quote.bid, json_kinds::strict_real);
                                in.read("ask", quote.ask, json_kinds::strict_real);
                                in.read("markPrice", quote.markPrice, json_kinds::strict_real);
                                in.read("date", quote.date, json_kinds::int64);
                                return std::move(in).finish(std::move(quote));
                            });
}

Decoded<TradeWire> read_trade(const json& value) {
    return read_wire_record(value, "TradeWire",
                            {"symbol", "last", "volume", "quantity", "time", "lastDirection"},
                            [](json_kinds::Reader& in) {
                                TradeWire trade;
                                in.read("symbol", trade.symbol, json_kinds::text);
                                in.read("last", trade.last, json_kinds::strict_real);
                                in.read("volume", trade.volume, json_kinds::int64);
                                in.read("quantity", trade.quantity, json_kinds::int64);
                                in.read("time", trade.time, json_kinds::int64);
                                in.read("lastDirection", trade.lastDirection, json_kinds::int64);
                                return std::move(in).finish(std::move(trade));
                            });
}

Decoded<SummaryWire> read_summary(const json& value) {
    return read_wire_record(
        value, "SummaryWire",
        {"symbol", "dayHigh", "dayLow", "dayOpen", "dayClosePrice", "prevDayClose", "openInterest",
         "quantity"},
        [](json_kinds::Reader& in) {
            SummaryWire summary;
            in.read("symbol", summary.symbol, json_kinds::text);
            in.read("dayHigh", summary.dayHigh, json_kinds::strict_real);
            in.read("dayLow", summary.dayLow, json_kinds::strict_real);
            in.read("dayOpen", summary.dayOpen, json_kinds::strict_real);
            in.read("dayClosePrice", summary.dayClosePrice, json_kinds::strict_real);
            in.read("prevDayClose", summary.prevDayClose, json_kinds::strict_real);
            in.read("openInterest", summary.openInterest, json_kinds::int64);
            in.read("quantity", summary.quantity, json_kinds::int64);
            return std::move(in).finish(std::move(summary));
        });
}

// Uses the wall clock, not a steady clock, because the value ends up as a calendar timestamp
// through epoch_ms_to_iso.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Prices that are absent stay empty and do not become zero. The symbol is moved out, so the caller
// must not use wire.symbol afterwards.
void keep_quote(QuoteWire&& wire, std::vector<PriceQuote>& quotes) {
    if (wire.symbol) {
        quotes.push_back(
            PriceQuote{std::move(*wire.symbol), wire.bid, wire.ask, wire.markPrice, wire.date});
    }
}

Decoded<message::Quote> decode_quote_body(const json& body) {
    auto wires = json_kinds::list_of_objects(read_quote)(body);
    if (!wires) {
        return tl::unexpected(std::move(wires.error()));
    }
    message::Quote quote;
    // The size is an upper bound: three elements of which one has no symbol reserve room for three
    // and yield two quotes, still in the order of the body.
    quote.quotes.reserve(wires->size());
    for (QuoteWire& wire : *wires) {
        keep_quote(std::move(wire), quote.quotes);
    }
    return quote;
}

Decoded<message::Trade> decode_trade_body(const json& body) {
    auto wires = json_kinds::list_of_objects(read_trade)(body);
    if (!wires) {
        return tl::unexpected(std::move(wires.error()));
    }
    message::Trade trade;
    trade.quotes.reserve(wires->size());
    for (TradeWire& wire : *wires) {
        if (wire.symbol) {
            // The positional order is symbol, bid, ask, last, time. A trade knows no bid or ask,
            // and empty optionals keep that distinct from a price of zero.
            trade.quotes.push_back(PriceQuote{std::move(*wire.symbol), std::nullopt, std::nullopt,
                                              wire.last, wire.time});
        }
    }
    return trade;
}

Decoded<message::Summary> decode_summary_body(const json& body) {
    auto wires = json_kinds::list_of_objects(read_summary)(body);
    if (!wires) {
        return tl::unexpected(std::move(wires.error()));
    }
    // The decoded values are discarded, so the message says only that a well-formed summary body
    // came in.
    return message::Summary{};
}

Decoded<message::ShortLocateDestinations> decode_short_locate_destinations_body(const json& body) {
    return read_wire_record(body, "ShortLocateDestinationsBody", {"destinationCodes"},
                            [](json_kinds::Reader& in) {
                                message::ShortLocateDestinations destinations;
                                // Missing gives the empty list; null is not a list and fails.
                                if (const json* codes = in.find("destinationCodes")) {
                                    auto decoded = text_list(*codes);
                                    if (!decoded) {
                                        // Control still goes on to finish after this, so the
                                        // failure has to be handed to the reader here or the
                                        // caller would get an empty list as if it were the answer.
                                        in.fail("destinationCodes", std::move(decoded.error()));
                                    } else {
                                        destinations.destinations = std::move(*decoded);
                                    }
                                }
                                return std::move(in).finish(std::move(destinations));
                            });
}

// Several fields overlap: id and requestId, requestedQuantity and quantity, ratePerShare and rate,
// expiresAt and expirationTime. They are all kept as sent; to_short_locate_request decides which
// one wins.
Decoded<ShortLocateUpdateBody> decode_short_locate_update_body(const json& body) {
    return read_wire_record(
        body, "ShortLocateUpdateBody",
        {"id", "requestId", "symbol", "requestedQuantity", "quantity", "destination", "status",
         "availableQuantity", "rate", "ratePerShare", "totalCost", "expiresAt", "expirationTime",
         "createdTime", "message"},
        [](json_kinds::Reader& in) {
            ShortLocateUpdateBody b;
            in.read("id", b.id, json_kinds::text);
            in.read("requestId", b.requestId, json_kinds::text);
            in.read("symbol", b.symbol, json_kinds::text);
            in.read("requestedQuantity", b.requestedQuantity, json_kinds::int64);
            in.read("quantity", b.quantity, json_kinds::int64);
            in.read("destination", b.destination, json_kinds::text);
            in.read("status", b.status, json_kinds::text);
            in.read("availableQuantity", b.availableQuantity, json_kinds::int64);
            in.read("rate", b.rate, json_kinds::strict_real);
            in.read("ratePerShare", b.ratePerShare, json_kinds::strict_real);
            in.read("totalCost", b.totalCost, json_kinds::strict_real);
            in.read("expiresAt", b.expiresAt, json_kinds::text);
            in.read("expirationTime", b.expirationTime, json_kinds::int64);
            in.read("createdTime", b.createdTime, json_kinds::int64);
            in.read("message", b.message, json_kinds::text);
            return std::move(in).finish(std::move(b));
        });
}

ShortLocateStatus short_locate_status(const std::optional<std::string>& status) {
    if (!status) {
        return ShortLocateStatus::Pending;
    }
    // Words are compared whole and with case, so "quoted" falls through to Pending. Whole-word
    // matching also matters for "REJECTED", which means Failed, while "REJECTED_BY_USER" means
    // Declined; a prefix test would mix them up.
    static const std::pair<std::string_view, ShortLocateStatus> kWords[] = {
        {"QUOTED", ShortLocateStatus::Quoted},
        {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},
        {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},
        {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},
        {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},
        {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
    };
    for (const auto& [word, value] : kWords) {
        if (*status == word) {
            return value;
        }
    }
    return ShortLocateStatus::Pending;  // also "PENDING", "SUBMITTED", "PROCESSING"
}

std::optional<ShortLocateRequest> to_short_locate_request(const ShortLocateUpdateBody& body,
                                                          std::int64_t now) {
    // The id wins over requestId. The test is for presence only, so an empty text counts as an id.
    // Both branches name members of body, so the reference binds to one of them and not to a
    // temporary.
    const std::optional<std::string>& id = body.id ? body.id : body.requestId;
    if (!id) {
        return std::nullopt;
    }
    ShortLocateRequest request;
    request.id = *id;
    request.symbol = body.symbol.value_or("");
    request.destination = body.destination.value_or("");
    // With requestedQuantity 500 and quantity 200 the result is 500; with quantity alone it is
    // 200, and with neither it is 0. This must be set before the quote is built, which falls back
    // on it.
    request.quantity = body.requestedQuantity.value_or(body.quantity.value_or(0));
    request.status = short_locate_status(body.status);
    // Availability or either rate is enough to attach a quote. A total cost or an expiry alone is
    // not, and is then dropped. The status plays no part, so a Pending request can carry a quote
    // too.
    if (body.availableQuantity || body.rate || body.ratePerShare) {
        ShortLocateQuote quote;
        // The per-share rate is preferred over the plain one; if only the available quantity was
        // sent, the rate is 0.
        quote.rate = body.ratePerShare.value_or(body.rate.value_or(0.0));
        quote.availableQuantity = body.availableQuantity.value_or(request.quantity);
        // A total sent by the server is taken as it is, without comparing it with the product.
        // Otherwise it is computed: 200 available at a rate of 0.25 give 50.
        quote.totalCost =
            body.totalCost.value_or(static_cast<double>(quote.availableQuantity) * quote.rate);
        // Expiry text is passed on unchanged and wins over the numeric time, which is converted
        // from epoch milliseconds. With neither, expiresAt keeps its default.
        if (body.expiresAt) {
            quote.expiresAt = *body.expiresAt;
        } else if (body.expirationTime) {
            quote.expiresAt = epoch_ms_to_iso(*body.expirationTime);
        }
        request.quote = std::move(quote);
    }
    // The caller's clock value stands in only when the body has no createdTime, so a later update
    // without one gets a later creation time.
    request.createdAt = epoch_ms_to_iso(body.createdTime.value_or(now));
    return request;
}

// The type only labels the debug lines; it has no influence on how the body is decoded or on the
// result.
std::optional<message::ShortLocateUpdate> short_locate_update_message(std::string_view type,
                                                                      const json& body) {
    // This comes before decoding so that the raw body is handed over for debugging even when the
    // decoding then fails.
    debug_raw_body(type, body);
    auto decoded = decode_short_locate_update_body(body);
    if (!decoded) {
        debug_line(fmt::format("[ws] Failed to parse {} body: {}", type, decoded.error().text()));
        return std::nullopt;
    }
    auto request = to_short_locate_request(*decoded, now_ms());
    if (!request) {
        debug_line(fmt::format("[ws] Failed to convert {} body to ShortLocateRequest", type));
        return std::nullopt;
    }
    return message::ShortLocateUpdate{std::move(*request)};
}

}  // namespace quenda::dxtrade
