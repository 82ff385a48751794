/*
 * Opens the push channel, folds its first messages into a fresh state, and then reads the same
 * channel on a thread of its own. The handshake runs on the caller's thread and returns the socket
 * together with the framer, so text left incomplete at the end of the snapshot can still be
 * finished by the stream. The channel moves from the handshake result through the streamer into
 * the thread, so the two phases never read it at once.
 */
#include "dxtrade/ws.hpp"

#include <algorithm>
#include <variant>

#include "dxtrade/events.hpp"
#include "dxtrade/snapshot.hpp"
#include "dxtrade/ws_request.hpp"

namespace quenda::dxtrade {
namespace {

constexpr std::chrono::seconds kSnapshotReadTimeout{15};
constexpr std::chrono::seconds kStreamReadTimeout{5};

bool has_accounts(const std::vector<DxTradeMessage>& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const DxTradeMessage& m) {
        return std::holds_alternative<message::Accounts>(m);
    });
}

void run_stream(PushChannel channel, Sender<BrokerEvent> events) {
    WebSocket& socket = *channel.socket;
    for (;;) {
        WsRead read = socket.read();
        if (read.kind == WsRead::Kind::TimedOut) {
            // The tick doubles as a probe: on a silent connection a failed send is how the thread
            // learns that the receiver is gone.
            if (!events.send(event::Tick{})) {
                break;
            }
            continue;
        }
        if (read.kind == WsRead::Kind::Close || read.kind == WsRead::Kind::Failed) {
            break;
        }
        if (read.kind != WsRead::Kind::Text) {
            continue;
        }
        // A break inside the nested loops leaves just one level, so the flag carries the stop
        // outwards to the read loop.
        bool receiver_gone = false;
        for (DxTradeMessage& message : channel.framer.feed(read.text).messages) {
            for (BrokerEvent& event : into_broker_events(std::move(message))) {
                if (!events.send(std::move(event))) {
                    receiver_gone = true;
                    break;
                }
            }
            if (receiver_gone) {
                break;
            }
        }
        if (receiver_gone) {
            break;
        }
    }
    socket.close();
}

}  // namespace

Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie) {
    auto request = build_upgrade_request(base_url, cookie);
    if (!request) {
        return fail(request.error());
    }
    auto socket = WebSocket::connect(*request);
    if (!socket) {
        return fail(socket.error());
    }
    // The socket sits behind a unique_ptr, so the reference taken next stays valid however the
    // result is moved.
    HandshakeResult result{AppState(), {}, PushChannel{std::move(*socket), {}}};
    WebSocket& ws = *result.channel.socket;
    ws.set_read_timeout(kSnapshotReadTimeout);

    using Clock = std::chrono::steady_clock;
    SnapshotPhases phases(Clock::now());
    while (const auto wait = phases.next_wait(Clock::now(), ws.read_timeout())) {
        WsRead read = ws.read_for(*wait);
        switch (read.kind) {
            case WsRead::Kind::TimedOut:
            case WsRead::Kind::Binary:
                break;
            case WsRead::Kind::Close:
            case WsRead::Kind::Failed:
                // The break leaves the switch, not the loop; the loop ends once next_wait returns
                // no further wait.
                phases.on_end();
                break;
            case WsRead::Kind::Text: {
                AtmosphereFrame& frame = result.channel.framer.feed(read.text);
                // Checked before the loop below moves the messages into the state.
                const bool accounts = has_accounts(frame.messages);
                for (DxTradeMessage& message : frame.messages) {
                    apply_message(result.state, std::move(message));
                }
                phases.on_text(Clock::now(), frame.trackingId, accounts);
                break;
            }
        }
    }
    result.tracking_id = phases.tracking_id();
    result.state.set_status("Connected");
    return result;
}

EventStream stream(PushChannel channel) {
    // Set before the thread starts, while nobody else uses the socket; it replaces the longer
    // time-out left by the handshake.
    channel.socket->set_read_timeout(kStreamReadTimeout);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    std::thread thread(run_stream, std::move(channel), std::move(sender));
    return EventStream{std::move(receiver), std::move(thread)};
}

// Callable on an rvalue only, because it moves the channel out and leaves the streamer with
// nothing to start again.
Result<EventStream> DxTradeStreamer::start() && {
    return stream(std::move(channel_));
}

}  // namespace quenda::dxtrade
