#pragma once

#include <cstdint>
#include <string_view>

#include "dxtrade/http.hpp"

// Order-history replay and short-locate requests of the DXtrade web API, built without I/O.
// Every one is a POST without body.

namespace quenda::dxtrade {

/// "{base}/api/orders/historyToOrders?from={}&to={}", epoch milliseconds.
HttpRequest history_request(std::string_view base_url, HeaderList headers, std::int64_t from_ms,
                            std::int64_t to_ms);

/// "{base}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}".
HttpRequest short_locate_issue_request(std::string_view base_url, HeaderList headers,
                                       std::string_view account_id, std::string_view symbol,
                                       std::int64_t quantity);

/// "{base}/api/shortlocate/accept?accountId={}&locateId={}".
HttpRequest short_locate_accept_request(std::string_view base_url, HeaderList headers,
                                        std::string_view account_id, std::string_view locate_id);

/// "{base}/api/shortlocate/decline?accountId={}&locateId={}".
HttpRequest short_locate_decline_request(std::string_view base_url, HeaderList headers,
                                         std::string_view account_id, std::string_view locate_id);

}  // namespace quenda::dxtrade
