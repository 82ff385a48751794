#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenda/error.hpp"

// Plain HTTP request and response values shared by the request builders and the libcurl agent.

namespace quenda::dxtrade {

/// Header name (a fixed text) and value, in the order they are put on the request.
using Header = std::pair<std::string_view, std::string>;
using HeaderList = std::vector<Header>;

enum class Method { Get, Post, Put, Delete };

struct HttpRequest {
    Method method = Method::Get;
    std::string url;
    HeaderList headers;
    /// Sent as is; a POST or PUT without body sends "Content-Length: 0".
    std::string body;
};

struct HttpResponse {
    long status = 0;
    /// The URL of the last request after redirects, for error texts.
    std::string final_url;
    std::string body;
    /// Every Set-Cookie value of the final response, in the order received.
    std::vector<std::string> set_cookies;
    /// Set when the status line and headers arrived but the body could not be read whole.
    std::optional<Error> body_error;
};

/// Percent-encodes `text` as one query component (unreserved characters stay as they are).
std::string encode_query_component(std::string_view text);

/// True when `value` holds no byte below 0x20 other than horizontal tab, and no 0x7F: such a
/// value cannot end the header line or start another one.
bool is_safe_header_value(std::string_view value);

/// True when `url` holds no control character, space or 0x7F, so it cannot break the request line.
bool is_safe_url(std::string_view url);

/// Checks every header value and the URL of `request`; the error names the offending header but
/// never shows its value (values may be cookies or tokens).
Result<void> check_request(const HttpRequest& request);

/// "HTTP {} from {}: {}" for a response with status 400 or more, as `Error::Http`; the body is cut
/// for one line (`cut_peer_text`).
Error status_error(const HttpResponse& response);

/// The response itself, or `status_error` when its status is 400 or more.
Result<HttpResponse> expect_success(Result<HttpResponse> response);

/// The body as UTF-8 text; `Error::Io` when it could not be read or is not UTF-8.
Result<std::string> read_text(const HttpResponse& response);

/// The body as one JSON value (trailing white space allowed); `Error::Io` "Failed to read JSON: {}"
/// when it is not or nests deeper than `limits::kNestingDepth`, or the body's own read error
/// (time-out kind included).
Result<nlohmann::json> read_json(const HttpResponse& response);

}  // namespace quenda::dxtrade
