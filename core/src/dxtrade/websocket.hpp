#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "dxtrade/ws_request.hpp"
#include "quenda/error.hpp"

// The push channel's socket: a WebSocket client over Boost.Beast, plain or TLS.

namespace quenda::dxtrade {

/// What one read produced.
struct WsRead {
    enum class Kind { Text, Binary, Close, TimedOut, Failed };
    Kind kind = Kind::Failed;
    std::string text;  ///< the message of Text, the error description of Failed
};

/// One client connection. A read that times out leaves the underlying read pending, so the next
/// read continues it and no part of a frame is lost. Pings are answered while reading.
class WebSocket {
  public:
    virtual ~WebSocket() = default;

    /// Connects to `request.url` (each resolved address in turn; TLS with certificate and host
    /// name verification and SNI for wss://), sends the upgrade with exactly the request's seven
    /// headers and follows at most three redirects, all within `limits::kWebSocketOpen`. Failures
    /// give `Error::WebSocket` with the client's description, or "timed out: ..." at the limit.
    static Result<std::unique_ptr<WebSocket>> connect(const UpgradeRequest& request);

    /// The time-out of `read()`; a property of the connection.
    void set_read_timeout(std::chrono::seconds timeout) { read_timeout_ = timeout; }
    std::chrono::seconds read_timeout() const { return read_timeout_; }

    /// Reads the next message, waiting at most the read time-out.
    WsRead read() { return read_for(read_timeout_); }
    /// Reads the next message, waiting at most `wait`.
    virtual WsRead read_for(std::chrono::milliseconds wait) = 0;

    /// Sends a close message without status code and shuts the connection down; the peer's answer
    /// is given only a short grace period. Failures are ignored.
    virtual void close() = 0;

  private:
    std::chrono::seconds read_timeout_{15};
};

}  // namespace quenda::dxtrade
