#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/http.hpp"
#include "quenda/error.hpp"

// The order, cancel and close requests of the DXtrade web API, built without I/O.

namespace quenda::dxtrade {

/// A random version-4 UUID.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
};

/// A fresh version-4 UUID from OpenSSL's generator; `Error::Io` when the generator fails.
Result<Uuid> random_uuid();

/// The usual lower-case hyphenated form (36 characters).
std::string format_uuid(const Uuid& uuid);

/// The UUID's 16 bytes as one unsigned big-endian number, modulo 9000, plus 1000.
int request_counter(const Uuid& uuid);

/// "gwt-uid-{counter}-{suffix}", the request id the platform's web client sends.
std::string request_id(const Uuid& counter_source, std::string_view suffix);

/// The order as the caller gives it to `place_order`.
struct OrderTicket {
    std::string symbol;
    std::string side;
    double quantity = 0.0;
    std::string order_type;
    std::optional<double> limit_price;
    std::string time_in_force;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
};

/// An optional sign followed by decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

/// The signed quantity as JSON text: negative when `side` is exactly "SELL"; a whole non-zero
/// value as an integer (saturated to 64 bits), anything else as a real (0.0, 2.5, null for NaN).
std::string signed_quantity_json(std::string_view side, double quantity);

/// The compact order body with its members in ascending order; `account_id` is empty when the
/// session has none.
std::string order_body(std::string_view account_id, const OrderTicket& ticket,
                       std::string_view request_id);

/// POST "{base}/api/prospectiveMetrics/orders/single".
HttpRequest precheck_request(std::string_view base_url, HeaderList headers, std::string body);
/// POST "{base}/api/orders/single".
HttpRequest order_request(std::string_view base_url, HeaderList headers, std::string body);
/// DELETE "{base}/api/orders/cancel?accountId={}&orderChainId={}".
HttpRequest cancel_request(std::string_view base_url, HeaderList headers,
                           std::string_view account_id, std::string_view order_chain_id);

/// {"positionKey":{"accountId":..,"positionCode":..,"symbol":..},"requestId":..}; an absent
/// account is left out of the key.
std::string close_body(const std::optional<std::string>& account_id, std::string_view position_code,
                       std::string_view symbol, std::string_view request_id);
/// POST "{base}/api/positions/close".
HttpRequest close_request(std::string_view base_url, HeaderList headers, std::string body);

}  // namespace quenda::dxtrade
