#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/envelope_decoder.hpp"

// Atmosphere framing of the DXtrade push channel.
//
// The connect URL asks for X-Atmosphere-TrackMessageSize=true, so the server writes every
// message as "<length>|<message>", where the length counts the UTF-16 code units of the message
// (the server measures Java strings; non-ASCII text is not counted in bytes). One WebSocket text
// message may hold several such messages, and a message may continue in the next WebSocket
// message. The first message after the upgrade is the protocol handshake
// "<tracking id>|<client heartbeat ms>|<padding>|", heartbeats are the padding "X" (framed as
// "1|X" or bare), and whitespace-only text is padding.
//
// Usage, one framer per push-channel connection:
//
//     AtmosphereFramer framer;
//     for each WebSocket text message `text`:
//         AtmosphereFrame& frame = framer.feed(text);   // valid until the next feed
//         if (frame.trackingId) ...            // the server's tracking id (36 characters)
//         for (DxTradeMessage& m : frame.messages) ...   // in the order they were written
//
// `feed` never fails and never throws; undecodable input is dropped with "[ws]" debug lines.

namespace quenda::dxtrade {

/// What one WebSocket text message yielded.
struct AtmosphereFrame {
    /// The first tracking id found in this text (36 characters of hex digits and dashes).
    std::optional<std::string> trackingId;
    /// The decoded push messages, in order; messages completed by later text come then.
    std::vector<DxTradeMessage> messages;
};

/// One unit of text the framer cut out of the stream.
struct AtmospherePiece {
    enum class Kind {
        Message,   ///< one complete length-prefixed message (the prefix removed)
        Unframed,  ///< text without a valid length prefix; split at every "|" by the piece rules
    };
    Kind kind;
    std::string_view text;

    bool operator==(const AtmospherePiece&) const = default;
};

/// Reassembles length-prefixed Atmosphere messages across WebSocket text messages.
class AtmosphereFramer {
  public:
    /// A message still incomplete at the end of a WebSocket message is carried over to the next
    /// one up to this size; a larger one is dropped (with a debug line).
    static constexpr std::size_t kMaxCarriedBytes = std::size_t{64} * 1024 * 1024;

    /// Frames and decodes one WebSocket text message. The frame is the framer's own, reused (with
    /// its capacity) by the next call: take its messages before feeding more text.
    AtmosphereFrame& feed(std::string_view text);

    /// The framing step alone: the complete messages and unframed stretches of `text` (after
    /// what was carried over), in order. The views stay valid until the next call and while
    /// `text` is alive.
    std::vector<AtmospherePiece> split(std::string_view text);

    /// Bytes carried over to the next WebSocket message (an incomplete message or length).
    std::size_t carried() const { return carry_.size(); }

  private:
    void split_into(std::string_view text, std::vector<AtmospherePiece>& pieces);

    std::string carry_;
    std::string work_;
    std::vector<AtmospherePiece> pieces_;  // `feed`'s pieces, kept for their capacity
    AtmosphereFrame frame_;
};

/// The piece rules for text that is not a framed JSON envelope: cut at every "|"; skip empty and
/// all-digit pieces; take the first 36-character hex-and-dash piece as tracking id (unless
/// `frame` already has one); decode every other piece as an envelope.
void decode_unframed(std::string_view text, AtmosphereFrame& frame);

/// Decodes one complete framed message into `frame`: a JSON envelope gives one message; other
/// text (the handshake, a heartbeat) goes through the piece rules.
void decode_framed(std::string_view message, AtmosphereFrame& frame);

/// Number of UTF-16 code units of UTF-8 `text` (a character above U+FFFF counts 2).
std::size_t utf16_length(std::string_view text);

}  // namespace quenda::dxtrade
