/*
 * Builds the client's opening message and decodes the version negotiation. encode_hello() offers a
 * range of server versions, parse_version_range() reads such a range back, and
 * decode_server_hello() checks the version the server picked against the same two limits. Failures
 * come back as Result errors that quote the offending value.
 */
#include "tws/handshake.hpp"

#include <charconv>

#include <fmt/format.h>

#include "tws/version.hpp"
#include "tws/wire.hpp"

namespace tws {

namespace {

std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string encode_hello() {
    return std::string(kApiPrefix) +
           frame(fmt::format("v{}..{}", kMinServerVersion, kMaxServerVersion));
}

Result<std::pair<int, int>> parse_version_range(std::string_view payload) {
    const auto invalid = [&] {
        return fail(ErrorKind::Protocol,
                    fmt::format("invalid client version range \"{}\"", payload));
    };
    // Text after the first space is ignored. "v100..176" gives {100, 176}, a lone "v176" gives
    // {176, 176}, and "v100.." fails because no number follows the dots.
    std::string_view range = payload.substr(0, payload.find(' '));
    if (range.empty() || range.front() != 'v') {
        return invalid();
    }
    range.remove_prefix(1);
    const auto dots = range.find("..");
    const auto low = parse_int(range.substr(0, dots));
    const auto high = dots == std::string_view::npos ? low : parse_int(range.substr(dots + 2));
    if (!low || !high || *low > *high) {
        return invalid();
    }
    return std::pair{*low, *high};
}

Result<std::optional<ServerHello>> decode_server_hello(std::string_view payload) {
    FieldReader r(payload);
    const std::string_view version_text = r.str("serverVersion");
    const std::string_view time = r.str("connectionTime");
    // Anything but exactly two fields is not a hello. The empty optional counts as success, so the
    // caller can tell such a payload from a failed handshake.
    if (!r.ok() || !r.at_end()) {
        return std::nullopt;
    }
    // Tested before the range checks: -1 parses as a number and would otherwise be reported as a
    // server that is too old.
    if (version_text == "-1") {
        return fail(
            ErrorKind::Handshake,
            fmt::format("TWS redirected the connection to {}; redirects are not supported", time));
    }
    const auto version = parse_int(version_text);
    if (!version) {
        return fail(ErrorKind::Handshake,
                    fmt::format("invalid server version \"{}\" in the handshake", version_text));
    }
    if (*version < kMinServerVersion) {
        return fail(ErrorKind::ServerVersion,
                    fmt::format("server version {} is older than the minimum version {} this "
                                "client supports; please upgrade TWS or IB Gateway",
                                *version, kMinServerVersion));
    }
    if (*version > kMaxServerVersion) {
        return fail(ErrorKind::ServerVersion,
                    fmt::format("server version {} is newer than the maximum version {} this "
                                "client asked for",
                                *version, kMaxServerVersion));
    }
    return ServerHello{*version, std::string(time)};
}

}  // namespace tws
