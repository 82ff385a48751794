#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dxtrade/http.hpp"
#include "quenda/error.hpp"

// The Atmosphere upgrade request of the push channel, built without I/O.

namespace quenda::dxtrade {

/// The prepared upgrade request: URL and the values of its fixed header list.
struct UpgradeRequest {
    std::string url;
    std::string host;
    std::string cookie;
    std::string origin;
};

/// The base URL with "https://" turned into "wss://", then "http://" into "ws://".
std::string websocket_base(std::string_view base_url);

/// The text after the first "://" up to the next "/" (the whole base without "://").
std::string upgrade_host(std::string_view base_url);

/// "{ws base}/client/connector?X-Atmosphere-tracking-id=0&..." for `base_url`.
std::string upgrade_url(std::string_view base_url);

/// Builds the request for `base_url` (the configured URL without trailing "/") and the session's
/// Cookie header value. A value that could break the request fails with `Error::WebSocket`
/// "Failed to build WS request: {}".
Result<UpgradeRequest> build_upgrade_request(std::string_view base_url, std::string_view cookie);

/// Exactly the seven headers of the upgrade, in wire order; `key` is the Sec-WebSocket-Key.
HeaderList upgrade_headers(const UpgradeRequest& request, std::string_view key);

/// A ws:// or wss:// URL taken apart for connecting.
struct WsUrl {
    bool tls = false;
    std::string host;
    std::string port;
    /// Path and query, at least "/".
    std::string target;
};

/// Splits `url`; fails with a description when the scheme is neither ws nor wss or the host is
/// missing.
tl::expected<WsUrl, std::string> parse_ws_url(std::string_view url);

/// Resolves a redirect's Location against the URL it answered, for the next upgrade attempt:
/// absolute ws/wss/http/https URLs (http mapped to ws), or a path on the same host. A wss URL is
/// never redirected to plain ws.
tl::expected<std::string, std::string> redirect_target(const WsUrl& from,
                                                       std::string_view location);

}  // namespace quenda::dxtrade
