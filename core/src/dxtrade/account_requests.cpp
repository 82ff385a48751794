/*
 * Builds the requests for order history and short locates. Each function formats a URL under the
 * given base, moves the caller's headers along and ends in `post`, which leaves the body empty.
 * Accepting and declining a locate differ in one path segment only, so they share
 * `locate_decision`.
 */
#include "dxtrade/account_requests.hpp"

#include <fmt/format.h>

namespace quenda::dxtrade {
namespace {

HttpRequest post(std::string url, HeaderList headers) {
    return {Method::Post, std::move(url), std::move(headers), {}};
}

// `action` goes into the path unencoded, so it must be a plain path segment such as "accept".
HttpRequest locate_decision(std::string_view base_url, std::string_view action, HeaderList headers,
                            std::string_view account_id, std::string_view locate_id) {
    return post(fmt::format("{}/api/shortlocate/{}?accountId={}&locateId={}", base_url, action,
                            encode_query_component(account_id), encode_query_component(locate_id)),
                std::move(headers));
}

}  // namespace

HttpRequest history_request(std::string_view base_url, HeaderList headers, std::int64_t from_ms,
                            std::int64_t to_ms) {
    // The base must come without a trailing slash, or the path would start with "//api". The two
    // times are integers and need no encoding; their order is not checked.
    return post(
        fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url, from_ms, to_ms),
        std::move(headers));
}

HttpRequest short_locate_issue_request(std::string_view base_url, HeaderList headers,
                                       std::string_view account_id, std::string_view symbol,
                                       std::int64_t quantity) {
    // Both texts are encoded because a raw "&" in them would start a new query parameter.
    return post(
        fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url,
                    encode_query_component(account_id), encode_query_component(symbol), quantity),
        std::move(headers));
}

HttpRequest short_locate_accept_request(std::string_view base_url, HeaderList headers,
                                        std::string_view account_id, std::string_view locate_id) {
    return locate_decision(base_url, "accept", std::move(headers), account_id, locate_id);
}

HttpRequest short_locate_decline_request(std::string_view base_url, HeaderList headers,
                                         std::string_view account_id, std::string_view locate_id) {
    return locate_decision(base_url, "decline", std::move(headers), account_id, locate_id);
}

}  // namespace quenda::dxtrade
