#pragma once

// Framing and field primitives of the TWS API socket protocol (text encoding, server versions
// up to 200). Every message is a 4-byte big-endian payload length followed by the payload; the
// payload is a sequence of fields, each terminated by a NUL byte.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "tws/error.hpp"

namespace tws {

/// The bytes a client sends before its first frame; they are not length-prefixed.
inline constexpr std::string_view kApiPrefix{"API\0", 4};

/// The largest payload we accept. IB's own clients use the same cap; a larger length prefix means
/// a corrupt or hostile stream.
inline constexpr std::size_t kMaxFrameSize = 0xFFFFFF;

/// Java's Integer.MAX_VALUE, Long.MAX_VALUE and Double.MAX_VALUE: TWS's "unset" markers.
inline constexpr std::int64_t kUnsetInt = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kUnsetLong = std::numeric_limits<std::int64_t>::max();
inline constexpr double kUnsetDouble = std::numeric_limits<double>::max();

/// Returns `payload` preceded by its 4-byte big-endian length.
std::string frame(std::string_view payload);

/// Splits a byte stream into frame payloads. Feed it bytes as they arrive and take frames while
/// there are complete ones.
class FrameSplitter {
  public:
    explicit FrameSplitter(std::size_t max_frame_size = kMaxFrameSize)
        : max_frame_size_(max_frame_size) {}

    /// Appends received bytes.
    void feed(std::string_view bytes);

    /// The next complete payload; nullopt when more bytes are needed; an error (kind Protocol)
    /// when a length prefix exceeds the cap. After an error the stream cannot be resynchronised:
    /// every later call fails the same way and fed bytes are discarded.
    Result<std::optional<std::string>> next();

    /// Bytes received but not yet returned as a frame.
    std::size_t buffered() const { return buffer_.size() - start_; }

  private:
    std::size_t max_frame_size_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::optional<Error> failed_;
};

/// Builds one message's payload field by field.
class FieldWriter {
  public:
    FieldWriter& str(std::string_view value);
    FieldWriter& integer(std::int64_t value);
    /// Empty when absent (TWS's "send max" convention for an unset int).
    FieldWriter& optional_integer(std::optional<std::int64_t> value);
    /// Shortest text that reads back as the same double, e.g. `150.25`, `0`; `Infinity`.
    FieldWriter& real(double value);
    /// Empty when absent (TWS's "send max" convention for an unset double).
    FieldWriter& optional_real(std::optional<double> value);
    /// A quantity in plain decimal notation without exponent, e.g. `100`, `0.5`.
    FieldWriter& decimal(double value);
    /// Empty when absent.
    FieldWriter& optional_decimal(std::optional<double> value);
    FieldWriter& boolean(bool value);

    /// The payload written so far.
    const std::string& payload() const { return payload_; }
    /// The framed message.
    std::string framed() const { return frame(payload_); }

  private:
    std::string payload_;
};

/// Reads the fields of one payload in order. Reads never throw: the first failure (a missing
/// field or text that is not of the expected type) is recorded, names the field, and makes every
/// later read return an empty value; check `error()` once after the last read. Fields left over
/// after the last read are ignored, so messages from newer servers with extra trailing fields
/// decode.
class FieldReader {
  public:
    explicit FieldReader(std::string_view payload) : rest_(payload) {}

    /// The next field's text.
    std::string_view str(std::string_view name);
    /// An int or long; an empty field reads as 0.
    std::int64_t integer(std::string_view name);
    /// An int or long; empty and the unset markers (Integer/Long.MAX_VALUE) read as absent.
    std::optional<std::int64_t> optional_integer(std::string_view name);
    /// A double; an empty field reads as 0.
    double real(std::string_view name);
    /// A double; empty and Double.MAX_VALUE read as absent.
    std::optional<double> optional_real(std::string_view name);
    /// A quantity; empty and every unset marker (Integer/Long/Double.MAX_VALUE) read as absent.
    std::optional<double> decimal(std::string_view name);
    /// `0`/`1` (any non-zero integer is true); an empty field is false.
    bool boolean(std::string_view name);
    /// Skips `count` fields of any content.
    void skip(std::size_t count, std::string_view name);
    /// Records that the field just read (named `name`) holds a value the decoder cannot handle.
    void reject(std::string_view name, std::string_view reason);

    /// True when every field has been read.
    bool at_end() const { return rest_.empty(); }
    /// How many fields have been read (the index of the next one).
    std::size_t position() const { return position_; }
    /// The first failure, if any.
    const std::optional<Error>& error() const { return error_; }
    bool ok() const { return !error_; }

  private:
    std::optional<std::string_view> next(std::string_view name);
    void fail_field(std::string_view name, std::string_view text, std::string_view expected);

    std::string_view rest_;
    std::size_t position_ = 0;
    std::optional<Error> error_;
};

}  // namespace tws
