#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dxtrade/atmosphere_framer.hpp"
#include "dxtrade/websocket.hpp"
#include "quenda/broker.hpp"
#include "quenda/state.hpp"

// The Atmosphere push channel: opening it with the session cookies, its initial snapshot, and
// the stream thread that turns later traffic into broker events.

namespace quenda::dxtrade {

/// An open push channel: the socket and the framer that carries partial messages between its
/// WebSocket messages. Owned by one holder at a time.
struct PushChannel {
    std::unique_ptr<WebSocket> socket;
    AtmosphereFramer framer;
};

struct HandshakeResult {
    AppState state;
    /// The Atmosphere tracking id the server assigned; empty when it sent none.
    std::string tracking_id;
    PushChannel channel;
};

/// Opens "/client/connector" under `base_url` (no trailing "/") with `cookie` as the Cookie
/// header, and builds a fresh state from the first push messages: up to 12 s until the first
/// account list, then 3 s more. Reads wait at most 15 s and never past a deadline. After the
/// upgrade nothing fails: a close or read error ends the snapshot early. The state's status is
/// then "Connected" and the channel's read time-out 15 s.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie);

/// Starts the stream thread, which owns the channel: every decoded message becomes broker
/// events on the returned receiver, a `Tick` follows each 5 s without data, and the thread closes
/// the socket and ends when the connection ends or the receiver is gone.
EventStream stream(PushChannel channel);

/// The DXtrade streamer: holds the push channel until `start` hands it to `stream`.
class DxTradeStreamer final : public BrokerStreamer {
  public:
    explicit DxTradeStreamer(PushChannel channel) : channel_(std::move(channel)) {}
    Result<EventStream> start() && override;

  private:
    PushChannel channel_;
};

}  // namespace quenda::dxtrade
