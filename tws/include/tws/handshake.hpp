#pragma once

// The connection handshake: the client sends "API\0" and its version range, the server answers
// with the negotiated version and its time, and the client starts the API session (startApi).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tws/error.hpp"

namespace tws {

/// "API\0" followed by the framed version range "v<min>..<max>" (no field terminator).
std::string encode_hello();

/// Parses the client's version range "v<min>..<max>", optionally followed by a blank and connect
/// options, as a server reads it.
Result<std::pair<int, int>> parse_version_range(std::string_view payload);

struct ServerHello {
    int server_version = 0;
    std::string connection_time;
};

/// Reads the server's first reply. Frames that are not the two-field version reply are not it
/// (nullopt; TWS may send other messages first). A redirect, or a version outside the range we
/// implement, is an error that names the versions.
Result<std::optional<ServerHello>> decode_server_hello(std::string_view payload);

}  // namespace tws
