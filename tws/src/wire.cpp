/*
 * Encodes and decodes messages that consist of a four-byte big-endian length and a payload of
 * NUL-terminated text fields. Outgoing, FieldWriter appends fields to a payload and frame() puts
 * the length in front. Incoming, raw bytes go to FrameSplitter::feed, next() returns one payload
 * at a time, and FieldReader takes its fields in order. Splitter and reader both hold on to their
 * first error, after which the reader returns defaults, so a run of reads needs no check after
 * each one.
 */
#include "tws/wire.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace tws {

namespace {

// Most significant byte first: 300 is written as 00 00 01 2C.
void append_length(std::string& out, std::size_t length) {
    out.push_back(static_cast<char>((length >> 24) & 0xFF));
    out.push_back(static_cast<char>((length >> 16) & 0xFF));
    out.push_back(static_cast<char>((length >> 8) & 0xFF));
    out.push_back(static_cast<char>(length & 0xFF));
}

std::size_t read_length(const char* bytes) {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is
        // signed and set the upper bits of length.
        length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return length;
}

// Writes the shortest digits that parse back to the same double. Non-finite values are spelled out
// first because to_chars would write "inf" and "nan".
void append_real(std::string& out, double value, bool fixed) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buffer[400];  // room for Double.MAX_VALUE in fixed notation
    // Tiny values need more room than huge ones: 5e-324 in fixed notation takes 326 characters,
    // the largest double 309. Both fit, so result.ec is not examined.
    const auto result =
        fixed ? std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed)
              : std::to_chars(std::begin(buffer), std::end(buffer), value);
    out.append(buffer, result.ptr);
}

// The whole text must be a number within range: "", "12x", "+5" and " 7" all give nullopt.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_real(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Matches the largest 32-bit and 64-bit signed integers as text, so a real value equal to either
// also counts as unset.
bool is_unset_integer_text(std::string_view text) {
    return text.empty() || text == "2147483647" || text == "9223372036854775807";
}

}  // namespace

std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    append_length(out, payload.size());
    out.append(payload);
    return out;
}

void FrameSplitter::feed(std::string_view bytes) {
    if (failed_) {
        return;
    }
    // Erases consumed bytes only once they fill about half the buffer, so the cost of moving the
    // rest stays in proportion to the bytes dropped.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

// An empty optional means more bytes are needed. One feed can complete several messages, so call
// this until it returns empty.
Result<std::optional<std::string>> FrameSplitter::next() {
    if (failed_) {
        return tl::unexpected(*failed_);
    }
    if (buffered() < 4) {
        return std::nullopt;
    }
    const std::size_t length = read_length(buffer_.data() + start_);
    // Checked before waiting for the body, so an oversized length is refused without buffering
    // that much. The next message boundary is then unknown, which is why the failure is permanent.
    if (length > max_frame_size_) {
        failed_ = Error(ErrorKind::Protocol,
                        fmt::format("message length {} exceeds the limit of {} bytes", length,
                                    max_frame_size_));
        // Swapping with a temporary releases the memory, which clear() need not do.
        std::string().swap(buffer_);
        start_ = 0;
        return tl::unexpected(*failed_);
    }
    // start_ has not moved, so the header is read again next time. With length 10 and 9 bytes
    // buffered, 5 < 10 and the call waits.
    if (buffered() - 4 < length) {
        return std::nullopt;
    }
    std::string payload = buffer_.substr(start_ + 4, length);
    start_ += 4 + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return payload;
}

FieldWriter& FieldWriter::str(std::string_view value) {
    payload_.append(value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::integer(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    payload_.append(buffer, result.ptr);
    payload_.push_back('\0');
    return *this;
}

// An absent value still writes its terminator, which keeps later fields in position.
FieldWriter& FieldWriter::optional_integer(std::optional<std::int64_t> value) {
    return value ? integer(*value) : str({});
}

FieldWriter& FieldWriter::real(double value) {
    append_real(payload_, value, false);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::optional_real(std::optional<double> value) {
    return value ? real(*value) : str({});
}

// Avoids exponents: 0.0000001 is written in full, where real() writes 1e-07.
FieldWriter& FieldWriter::decimal(double value) {
    append_real(payload_, value, true);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::optional_decimal(std::optional<double> value) {
    return value ? decimal(*value) : str({});
}

FieldWriter& FieldWriter::boolean(bool value) {
    return str(value ? "1" : "0");
}

// The returned view points into the message text, so it must not outlive it. An empty field
// differs from a missing one: "A\0\0" yields "A", then "", then an error.
std::optional<std::string_view> FieldReader::next(std::string_view name) {
    if (error_) {
        return std::nullopt;
    }
    if (rest_.empty()) {
        error_ = Error(ErrorKind::Protocol,
                       fmt::format("message ends before field {} ({})", position_, name));
        return std::nullopt;
    }
    std::string_view field;
    const void* nul = std::memchr(rest_.data(), '\0', rest_.size());
    if (nul == nullptr) {
        // An unterminated last field still counts as a field.
        field = rest_;
        rest_ = {};
    } else {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data());
        field = rest_.substr(0, length);
        rest_.remove_prefix(length + 1);
    }
    ++position_;
    return field;
}

// Called only after next() has returned a field, so no earlier error is overwritten and position_
// - 1 is the zero-based index of that field.
void FieldReader::fail_field(std::string_view name, std::string_view text,
                             std::string_view expected) {
    error_ = Error(ErrorKind::Protocol, fmt::format("field {} ({}) is not {}: \"{}\"",
                                                    position_ - 1, name, expected, text));
}

std::string_view FieldReader::str(std::string_view name) {
    return next(name).value_or("");
}

// An empty field reads as 0 without an error; a missing one also gives 0, but next() has recorded
// the error.
std::int64_t FieldReader::integer(std::string_view name) {
    const auto field = next(name);
    if (!field || field->empty()) {
        return 0;
    }
    if (const auto value = parse_integer(*field)) {
        return *value;
    }
    fail_field(name, *field, "an integer");
    return 0;
}

std::optional<std::int64_t> FieldReader::optional_integer(std::string_view name) {
    const auto field = next(name);
    if (!field || is_unset_integer_text(*field)) {
        return std::nullopt;
    }
    if (const auto value = parse_integer(*field)) {
        return value;
    }
    fail_field(name, *field, "an integer");
    return std::nullopt;
}

double FieldReader::real(std::string_view name) {
    const auto field = next(name);
    if (!field || field->empty()) {
        return 0;
    }
    if (const auto value = parse_real(*field)) {
        return *value;
    }
    fail_field(name, *field, "a number");
    return 0;
}

std::optional<double> FieldReader::optional_real(std::string_view name) {
    const auto field = next(name);
    if (!field || field->empty()) {
        return std::nullopt;
    }
    const auto value = parse_real(*field);
    if (!value) {
        fail_field(name, *field, "a number");
        return std::nullopt;
    }
    // Compared after parsing, so any spelling of the unset value matches.
    if (*value == kUnsetDouble) {
        return std::nullopt;
    }
    return value;
}

// Unlike optional_real(), this also treats the integer unset texts as absent: "2147483647" gives
// nullopt here but a number there.
std::optional<double> FieldReader::decimal(std::string_view name) {
    const auto field = next(name);
    if (!field || is_unset_integer_text(*field)) {
        return std::nullopt;
    }
    const auto value = parse_real(*field);
    if (!value) {
        fail_field(name, *field, "a decimal");
        return std::nullopt;
    }
    if (*value == kUnsetDouble) {
        return std::nullopt;
    }
    return value;
}

bool FieldReader::boolean(std::string_view name) {
    const auto field = next(name);
    if (!field || field->empty()) {
        return false;
    }
    if (const auto value = parse_integer(*field)) {
        return *value != 0;
    }
    fail_field(name, *field, "a boolean");
    return false;
}

// Lets a caller refuse a field that parsed correctly. It blames the field read last, and an
// earlier error wins.
void FieldReader::reject(std::string_view name, std::string_view reason) {
    if (!error_) {
        error_ = Error(
            ErrorKind::Protocol,
            fmt::format("field {} ({}): {}", position_ == 0 ? 0 : position_ - 1, name, reason));
    }
}

// Stops at the first error, so a large count on a short message ends early.
void FieldReader::skip(std::size_t count, std::string_view name) {
    for (std::size_t i = 0; i < count && !error_; ++i) {
        next(name);
    }
}

}  // namespace tws
