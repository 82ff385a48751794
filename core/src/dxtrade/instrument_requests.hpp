#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/http.hpp"
#include "quenda/error.hpp"
#include "quenda/types.hpp"

// Symbol search, instrument details and quote subscriptions of the DXtrade web API, built and
// read without I/O.

namespace quenda::dxtrade {

/// GET "{base}/api/suggest?text={query}".
HttpRequest suggest_request(std::string_view base_url, HeaderList headers, std::string_view query);

/// GET "{base}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true". The
/// offset is fixed whatever the local zone.
HttpRequest instrument_info_request(std::string_view base_url, HeaderList headers,
                                    std::string_view symbol);

/// {"instruments":[...]}, the symbols in the caller's order.
std::string instrument_subscription_body(const std::vector<std::string>& symbols);
/// {"symbolsToAdd":[...],"symbolsToRemove":[]}.
std::string marketdata_subscription_body(const std::vector<std::string>& symbols);

/// PUT "{base}/api/instruments/subscribeInstrumentSymbols".
HttpRequest instrument_subscription_request(std::string_view base_url, HeaderList headers,
                                            std::string body);
/// PUT "{base}/api/marketdata".
HttpRequest marketdata_subscription_request(std::string_view base_url, HeaderList headers,
                                            std::string body);

/// The suggestions of a suggest answer, in the server's order: "id" in text form, "name",
/// "description" and "type"; a missing "suggests" gives none. A body of another shape fails with
/// `Error::Io` "Failed to read JSON: {}".
Result<std::vector<SymbolSuggest>> read_suggestions(const nlohmann::json& body);

/// The instrument of an instrument-details answer; a body that does not fit fails with
/// `Error::Io` "Failed to read JSON: {}".
Result<Instrument> read_instrument_info(const nlohmann::json& body);

}  // namespace quenda::dxtrade
