/*
 * Turns a configured base URL and a cookie into the pieces of a WebSocket upgrade, and takes URLs
 * apart again for connecting and for following redirects. Everything works on strings alone.
 * build_upgrade_request derives the URL and host and checks every value before it hands the
 * request out, and upgrade_headers then lays those values out. parse_ws_url accepts just the ws
 * and wss schemes, so text with http or https goes through websocket_base first, as
 * redirect_target does for absolute locations.
 */
#include "dxtrade/ws_request.hpp"

#include <fmt/format.h>

namespace quenda::dxtrade {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is never scanned again. `from`
    // must not be empty, since an empty pattern matches at every position.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string websocket_base(std::string_view base_url) {
    return replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://",
                       "ws://");
}

std::string upgrade_host(std::string_view base_url) {
    const std::size_t scheme = base_url.find("://");
    std::string_view rest =
        scheme == std::string_view::npos ? base_url : base_url.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

std::string upgrade_url(std::string_view base_url) {
    // The query is already percent-encoded. The format call treats braces alone as special, so the
    // percent signs pass through unchanged.
    return fmt::format(
        "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true&Content-Type=text%"
        "2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode="
        "false",
        websocket_base(base_url), "0");
}

Result<UpgradeRequest> build_upgrade_request(std::string_view base_url, std::string_view cookie) {
    UpgradeRequest request{upgrade_url(base_url), upgrade_host(base_url), std::string(cookie),
                           std::string(base_url)};
    // Points at the strings inside the request, so the values checked are the very ones returned.
    // The name goes into the error text, the value does not, which keeps the cookie out of
    // messages.
    const std::pair<std::string_view, const std::string*> values[] = {
        {"Host", &request.host}, {"Cookie", &request.cookie}, {"Origin", &request.origin}};
    for (const auto& [name, value] : values) {
        if (!is_safe_header_value(*value)) {
            return fail(Error::websocket(
                fmt::format("Failed to build WS request: invalid value for header {}", name)));
        }
    }
    if (!is_safe_url(request.url)) {
        return fail(Error::websocket(
            "Failed to build WS request: the URL holds a space or control character"));
    }
    return request;
}

// Copies the values without checking them, so the request should come from build_upgrade_request.
HeaderList upgrade_headers(const UpgradeRequest& request, std::string_view key) {
    return {{"Host", request.host},
            {"Cookie", request.cookie},
            {"Origin", request.origin},
            {"Connection", "Upgrade"},
            {"Upgrade", "websocket"},
            {"Sec-WebSocket-Version", "13"},
            {"Sec-WebSocket-Key", std::string(key)}};
}

tl::expected<WsUrl, std::string> parse_ws_url(std::string_view url) {
    WsUrl out;
    std::string_view rest;
    if (starts_with(url, "wss://")) {
        out.tls = true;
        rest = url.substr(6);
    } else if (starts_with(url, "ws://")) {
        rest = url.substr(5);
    } else {
        return tl::unexpected(fmt::format("URL error: unsupported scheme in \"{:.200}\"", url));
    }
    const std::size_t path = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, path);
    // A query directly after the host has no path of its own, so the slash is put in front of it.
    if (path == std::string_view::npos || rest[path] == '?') {
        out.target = "/";
    }
    if (path != std::string_view::npos) {
        out.target.append(rest.substr(path));
    }
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);  // user information is not sent
    }
    std::string_view host = authority;
    std::string_view port;
    // IPv6 addresses contain colons themselves, so brackets are handled before the search for a
    // port colon. "[::1]:8080" gives host "::1", without brackets, and port "8080".
    if (starts_with(authority, "[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return tl::unexpected(std::string("URL error: invalid IPv6 address"));
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            port = authority.substr(close + 2);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return tl::unexpected(std::string("URL error: empty host"));
    }
    if (port.empty()) {
        port = out.tls ? "443" : "80";
    }
    if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5) {
        return tl::unexpected(std::string("URL error: invalid port number"));
    }
    out.host = std::string(host);
    out.port = std::string(port);
    return out;
}

tl::expected<std::string, std::string> redirect_target(const WsUrl& from,
                                                       std::string_view location) {
    // Checked before any use, because the location ends up in the URL of the next upgrade.
    if (location.empty() || !is_safe_url(location)) {
        return tl::unexpected(std::string("invalid redirect location"));
    }
    if (location.find("://") != std::string_view::npos) {
        std::string absolute = websocket_base(location);
        const auto target = parse_ws_url(absolute);
        if (!target) {
            return tl::unexpected(std::string("unsupported redirect location"));
        }
        // The upgrade carries the session cookies: never let a redirect strip its TLS.
        if (from.tls && !target->tls) {
            return tl::unexpected(fmt::format("refused redirect out of TLS to {}", absolute));
        }
        return absolute;
    }
    // What remains must be a path from the root; a relative one such as "next" is refused rather
    // than resolved.
    if (location.front() != '/') {
        return tl::unexpected(std::string("unsupported redirect location"));
    }
    const bool bracket = from.host.find(':') != std::string::npos;
    return fmt::format("{}://{}{}{}:{}{}", from.tls ? "wss" : "ws", bracket ? "[" : "", from.host,
                       bracket ? "]" : "", from.port, location);
}

}  // namespace quenda::dxtrade
