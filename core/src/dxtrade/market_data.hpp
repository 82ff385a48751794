#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/envelope_decoder.hpp"
#include "json_kinds.hpp"

// Bodies of the market-data push messages (QUOTE, TRADE, SUMMARY) and of the short-locate
// traffic (SHORT_LOCATE_DESTINATIONS and the four short-locate update types).

namespace quenda::dxtrade {

/// One element of a QUOTE body.
struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;
    std::optional<std::int64_t> date;
};

/// Appends the quote of a decoded QUOTE element to `quotes`: an element without a symbol is
/// dropped, `markPrice` becomes `last` and `date` the time.
void keep_quote(QuoteWire&& wire, std::vector<PriceQuote>& quotes);
/// An array of quotes {symbol, bid, ask, markPrice, date}, each element kept by `keep_quote`.
json_kinds::Decoded<message::Quote> decode_quote_body(const nlohmann::json& body);
/// An array of trades {symbol, last, volume, quantity, time, lastDirection}; elements without a
/// symbol are dropped, the rest give quotes without bid and ask.
json_kinds::Decoded<message::Trade> decode_trade_body(const nlohmann::json& body);
/// An array of day summaries; checked, never turned into quotes.
json_kinds::Decoded<message::Summary> decode_summary_body(const nlohmann::json& body);
/// {destinationCodes: [text]}, the list empty when missing.
json_kinds::Decoded<message::ShortLocateDestinations> decode_short_locate_destinations_body(
    const nlohmann::json& body);

/// The body shared by the four short-locate update types.
struct ShortLocateUpdateBody {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> requestedQuantity;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<std::int64_t> availableQuantity;
    std::optional<double> rate;
    std::optional<double> ratePerShare;
    std::optional<double> totalCost;
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> expirationTime;
    std::optional<std::int64_t> createdTime;
    std::optional<std::string> message;
};

json_kinds::Decoded<ShortLocateUpdateBody> decode_short_locate_update_body(
    const nlohmann::json& body);

/// The server's status word folded onto the six statuses (unknown words and none: Pending).
ShortLocateStatus short_locate_status(const std::optional<std::string>& status);

/// The request a short-locate update stands for, or nothing when it names no id. `now_ms` is
/// the creation time used when the body has none.
std::optional<ShortLocateRequest> to_short_locate_request(const ShortLocateUpdateBody& body,
                                                          std::int64_t now_ms);

/// The whole branch of one short-locate update type, with its "[ws]" lines: the update, or
/// nothing when the body does not decode or names no request.
std::optional<message::ShortLocateUpdate> short_locate_update_message(std::string_view type,
                                                                      const nlohmann::json& body);

}  // namespace quenda::dxtrade
