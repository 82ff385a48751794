#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/http.hpp"
#include "dxtrade/http_agent.hpp"
#include "dxtrade/order_requests.hpp"
#include "quenda/error.hpp"
#include "quenda/types.hpp"

// The request/response operations of a DXtrade session, over its agent. The session supplies the
// base URL, its API header set (built fresh for each call) and a copy of its account id; these
// functions hold no lock and keep no state.

namespace quenda::dxtrade::operations {

/// Builds the API header set at the moment it is called.
using Headers = std::function<HeaderList()>;

/// Pre-check, then the order itself with the same headers and body; returns the order answer's
/// body. The four "[order]" lines are always written.
Result<std::string> place_order(const HttpAgent& agent, std::string_view base_url,
                                const Headers& headers, std::string_view account_id,
                                std::string_view tracking_id, const OrderTicket& ticket);

Result<std::string> cancel_order(const HttpAgent& agent, std::string_view base_url,
                                 const Headers& headers, std::string_view account_id,
                                 std::string_view order_chain_id);

Result<std::string> close_position(const HttpAgent& agent, std::string_view base_url,
                                   const Headers& headers,
                                   const std::optional<std::string>& account_id,
                                   std::string_view position_code, std::string_view symbol);

Result<std::vector<SymbolSuggest>> search_symbol(const HttpAgent& agent, std::string_view base_url,
                                                 const Headers& headers, std::string_view query);

Result<Instrument> get_instrument_info(const HttpAgent& agent, std::string_view base_url,
                                       const Headers& headers, std::string_view symbol);

/// Both subscription requests, each with fresh headers; failures are only debug lines.
void subscribe_quotes(const HttpAgent& agent, std::string_view base_url, const Headers& headers,
                      const std::vector<std::string>& symbols);

/// Asks for the order history replay, which arrives on the push channel. A transport failure or
/// an error status ("HTTP {} from {}: {}") is an `Error::Http`.
Result<void> request_order_history(const HttpAgent& agent, std::string_view base_url,
                                   const Headers& headers, std::int64_t from_ms,
                                   std::int64_t to_ms);

Result<void> request_short_locate(const HttpAgent& agent, std::string_view base_url,
                                  const Headers& headers, std::string_view account_id,
                                  std::string_view symbol, std::int64_t quantity);
Result<void> accept_short_locate(const HttpAgent& agent, std::string_view base_url,
                                 const Headers& headers, std::string_view account_id,
                                 std::string_view locate_id);
Result<void> decline_short_locate(const HttpAgent& agent, std::string_view base_url,
                                  const Headers& headers, std::string_view account_id,
                                  std::string_view locate_id);

}  // namespace quenda::dxtrade::operations
