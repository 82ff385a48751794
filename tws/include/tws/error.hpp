#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tws {

/// Why an operation of the library failed.
enum class ErrorKind {
    Connect,          ///< the socket could not be opened (refused, unreachable, name not resolved)
    Handshake,        ///< the peer closed, reset or misbehaved before the session was ready
    ServerVersion,    ///< the server cannot speak a version we implement
    Disconnected,     ///< the connection has ended
    Protocol,         ///< a message from the peer could not be decoded
    Server,           ///< TWS answered the request with an error message
    InvalidArgument,  ///< the caller passed something that cannot be sent
    Timeout,          ///< TWS did not answer a request within `quenda::limits::kTwsAnswer`
};

/// The library's failure value: a kind, a readable display text and, for `Server` errors, the
/// TWS error code.
class Error {
  public:
    Error(ErrorKind kind, std::string text, int code = 0)
        : kind_(kind), text_(std::move(text)), code_(code) {}

    ErrorKind kind() const { return kind_; }
    /// The readable display text.
    const std::string& text() const { return text_; }
    /// The TWS error code of a `Server` error, else 0.
    int code() const { return code_; }

    bool operator==(const Error&) const = default;

  private:
    ErrorKind kind_;
    std::string text_;
    int code_;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(ErrorKind kind, std::string text, int code = 0) {
    return tl::unexpected<Error>(Error(kind, std::move(text), code));
}

}  // namespace tws
