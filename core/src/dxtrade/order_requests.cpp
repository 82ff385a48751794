/*
 * Builds the JSON bodies and HTTP requests for prechecking, placing and cancelling orders and for
 * closing positions, without sending them. A random UUID can be reduced to a small counter, which
 * becomes part of a request id; the body functions take that id as finished text. They assemble a
 * JSON object and turn it into a string through one shared writer. The request functions then pair
 * such a string with a method and a path. Nothing here is kept from one call to the next.
 */
#include "dxtrade/order_requests.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

namespace quenda::dxtrade {
namespace {

using nlohmann::json;

// nlohmann's objects keep their members sorted by name, which is the order the platform's web
// client writes them in.
std::string compact(const json& value) {
    // Indent -1 writes everything on one line. The `replace` handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw out of the body functions.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Result<Uuid> random_uuid() {
    Uuid uuid;
    // RAND_bytes reports success only with 1; on any other result the bytes are dropped, so no
    // partly filled id gets out.
    if (RAND_bytes(uuid.bytes.data(), static_cast<int>(uuid.bytes.size())) != 1) {
        return fail(Error::io("Failed to generate random bytes for a request id"));
    }
    // The low four bits stay random and the high four become 4: 0xA7 turns into 0x47.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10 and six stay random: 0xE5 turns into 0xA5.
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string format_uuid(const Uuid& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8-4-4-4-12 digits: 32 digits and 4
        // hyphens, the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kHex[uuid.bytes[i] >> 4]);
        out.push_back(kHex[uuid.bytes[i] & 0x0F]);
    }
    return out;
}

int request_counter(const Uuid& uuid) {
    int remainder = 0;
    for (const std::uint8_t byte : uuid.bytes) {
        // Reducing after each byte leaves the same remainder as dividing the whole 128-bit number,
        // and the intermediate value stays at or below 8999 * 256 + 255 = 2303999, well inside an
        // int.
        remainder = (remainder * 256 + byte) % 9000;
    }
    // The remainder is 0 to 8999, so the counter always has four digits, 1000 to 9999.
    return remainder + 1000;
}

std::string request_id(const Uuid& counter_source, std::string_view suffix) {
    // Only the counter depends on the UUID: one whose number is 9001 leaves remainder 1 and, with
    // the suffix "x", gives "gwt-uid-1001-x".
    return fmt::format("gwt-uid-{}-{}", request_counter(counter_source), suffix);
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
    // from_chars takes a leading "-" but no "+"; at most one sign is allowed.
    const bool plus = !text.empty() && text.front() == '+';
    const std::string_view number = plus ? text.substr(1) : text;
    // The minus is stripped for the digit check only; `number` keeps it for from_chars. After a
    // plus nothing more is stripped, so "+-5" fails on its "-".
    const std::string_view digits =
        !plus && !number.empty() && number.front() == '-' ? number.substr(1) : number;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits alone can still overflow: "9223372036854775807" is accepted, one more gives nullopt.
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

namespace {

json signed_quantity(std::string_view side, double quantity) {
    // The sign of the input is discarded and the side alone decides: -2 with "BUY" becomes 2, and
    // 2 with "SELL" becomes -2.
    const double magnitude = std::fabs(quantity);
    const double value = side == "SELL" ? -magnitude : magnitude;
    // Zero is kept out so that it stays a real. NaN fails the comparison with its floor and also
    // falls through, while an infinity equals its floor and is saturated below.
    if (quantity != 0.0 && value == std::floor(value)) {
        using Limits = std::numeric_limits<std::int64_t>;
        // 2^63 is the first double above the range; -2^63 is its lowest value.
        if (value >= 9223372036854775808.0) {
            return Limits::max();
        }
        if (value <= -9223372036854775808.0) {
            return Limits::min();
        }
        // Converting a double outside the 64-bit range is undefined behaviour, so both range
        // checks must come before this cast.
        return static_cast<std::int64_t>(value);
    }
    return value;  // not a number: written as null
}

}  // namespace

std::string signed_quantity_json(std::string_view side, double quantity) {
    return compact(signed_quantity(side, quantity));
}

std::string order_body(std::string_view account_id, const OrderTicket& ticket,
                       std::string_view request_id) {
    json leg = {{"positionEffect", ticket.position_effect.value_or("OPENING")},
                {"ratioQuantity", 1},
                {"symbol", ticket.symbol}};
    if (ticket.instrument_id) {
        // An id that does not parse is left out of the leg, which then names the instrument by its
        // symbol alone.
        if (const auto id = parse_instrument_id(*ticket.instrument_id)) {
            leg["instrumentId"] = *id;
        }
    }
    json body = {{"accountId", account_id},
                 {"directExchange", false},
                 {"legs", json::array({std::move(leg)})},
                 {"orderSide", ticket.side},
                 {"orderType", ticket.order_type},
                 {"quantity", signed_quantity(ticket.side, ticket.quantity)},
                 {"requestId", request_id},
                 {"timeInForce", ticket.time_in_force}};
    // A limit price given with another order type, "MARKET" for instance, is not written. A priced
    // order without one simply lacks the member.
    const bool priced = ticket.order_type == "LIMIT" || ticket.order_type == "STOP_LIMIT";
    if (priced && ticket.limit_price) {
        body["limitPrice"] = *ticket.limit_price;  // not finite: written as null
    }
    return compact(body);
}

HttpRequest precheck_request(std::string_view base_url, HeaderList headers, std::string body) {
    return {Method::Post, fmt::format("{}/api/prospectiveMetrics/orders/single", base_url),
            std::move(headers), std::move(body)};
}

HttpRequest order_request(std::string_view base_url, HeaderList headers, std::string body) {
    return {Method::Post, fmt::format("{}/api/orders/single", base_url), std::move(headers),
            std::move(body)};
}

HttpRequest cancel_request(std::string_view base_url, HeaderList headers,
                           std::string_view account_id, std::string_view order_chain_id) {
    // Both ids are encoded because they stand in the query string, where a raw "&" would begin
    // another parameter.
    return {Method::Delete,
            fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url,
                        encode_query_component(account_id), encode_query_component(order_chain_id)),
            std::move(headers),
            {}};
}

std::string close_body(const std::optional<std::string>& account_id, std::string_view position_code,
                       std::string_view symbol, std::string_view request_id) {
    json key = {{"positionCode", position_code}, {"symbol", symbol}};
    if (account_id) {
        key["accountId"] = *account_id;
    }
    // Each inner list is a pair that starts with a string, which makes nlohmann build an object
    // here and not an array.
    return compact({{"positionKey", std::move(key)}, {"requestId", request_id}});
}

HttpRequest close_request(std::string_view base_url, HeaderList headers, std::string body) {
    return {Method::Post, fmt::format("{}/api/positions/close", base_url), std::move(headers),
            std::move(body)};
}

}  // namespace quenda::dxtrade
