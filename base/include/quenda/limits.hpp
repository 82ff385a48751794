#pragma once

#include <chrono>
#include <cstddef>

// How long the library waits for a peer and how much it takes from one. A peer is trusted for
// its data, never for its sizes or its timing: these are fixed, not settings.

namespace quenda::limits {

/// One DXtrade HTTP request (page, login, account switch, API call), from name resolution to the
/// last body byte. libcurl's overall limit: a silent or trickling server fails the request.
inline constexpr std::chrono::seconds kHttpRequest{30};

/// Opening the push channel: name resolution, TCP connect, TLS handshake and the upgrade
/// exchange, redirects included, together.
inline constexpr std::chrono::seconds kWebSocketOpen{30};

/// A TWS request (managed accounts, snapshots, symbol search, contract details) that gets no
/// answer, or no next item of its answer, for this long ends.
inline constexpr std::chrono::seconds kTwsAnswer{30};

/// The largest HTTP response body taken, counted after decoding (inflated gzip bytes).
inline constexpr std::size_t kResponseBodyBytes = std::size_t{16} << 20;

/// The largest push-channel message taken; a larger one fails the read.
inline constexpr std::size_t kPushMessageBytes = std::size_t{16} << 20;

/// The largest configuration file read.
inline constexpr std::size_t kConfigFileBytes = std::size_t{16} << 20;

/// Nesting of JSON arrays and objects from any peer, and of TOML keys and table headers
/// (dotted segments); deeper input is refused before any recursive code sees it.
inline constexpr std::size_t kNestingDepth = 128;

/// Peer text put on one output line (a login failure answer, an error body, a debug echo) is cut
/// to this many characters, followed by "…".
inline constexpr std::size_t kPeerTextChars = 2000;

}  // namespace quenda::limits
