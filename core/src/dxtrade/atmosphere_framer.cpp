#include "dxtrade/atmosphere_framer.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "dxtrade/fast_decode.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

// A length has at most this many digits; 20 digits already exceed any carried message.
constexpr std::size_t kMaxLengthDigits = 20;

bool is_blank_char(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// UTF-16 code units contributed by one UTF-8 byte: a lead byte of a character above U+FFFF
// counts 2 (a surrogate pair), continuation bytes count 0.
std::size_t units_of(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) {
        return 0;
    }
    return b >= 0xF0 ? 2 : 1;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank_char(text[pos])) {
        ++pos;
    }
    return pos;
}

// The byte offset just after `units` UTF-16 code units starting at `start`, or nothing when the
// text ends first. A count that ends inside a surrogate pair takes the whole character.
std::optional<std::size_t> advance_units(std::string_view text, std::size_t start,
                                         std::uint64_t units) {
    std::size_t i = start;
    const std::size_t size = text.size();
    while (units > 0) {
        // ASCII text counts one unit per byte: skip it 32 bytes, then 8 bytes at a time.
        while (units >= 32 && i + 32 <= size) {
            std::uint64_t words[4];
            std::memcpy(words, text.data() + i, sizeof words);
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 32;
            units -= 32;
        }
        while (units >= 8 && i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
            units -= 8;
        }
        if (units == 0) {
            break;
        }
        if (i >= size) {
            return std::nullopt;
        }
        const std::size_t u = units_of(text[i]);
        units -= u < units ? u : units;
        ++i;
    }
    while (i < size && is_continuation(text[i])) {
        ++i;
    }
    if (i < size) {
        return i;
    }
    // At the end of the text the last character must be whole: text cut inside a character
    // continues in the next WebSocket message.
    std::size_t lead = i;
    while (lead > start && i - lead < 4 && is_continuation(text[lead - 1])) {
        --lead;
    }
    if (lead > start && i - lead < 4) {
        const auto b = static_cast<unsigned char>(text[lead - 1]);
        const std::size_t expected = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (i - (lead - 1) < expected) {
            return std::nullopt;
        }
    }
    return i;
}

bool is_tracking_id(std::string_view piece) {
    if (piece.size() != 36) {
        return false;
    }
    for (const char c : piece) {
        const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') {
            return false;
        }
    }
    return true;
}

bool all_digits(std::string_view piece) {
    for (const char c : piece) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = skip_blanks(text, 0);
    std::size_t end = text.size();
    while (end > begin && is_blank_char(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Decodes one piece as an envelope and appends its message; reports a piece that does not decode.
// The fast path writes no diagnostics, so it is skipped while debugging.
void decode_piece(std::string_view piece, AtmosphereFrame& frame) {
    if (!debug_enabled()) {
        if (auto message = fast_decode(piece)) {
            frame.messages.push_back(std::move(*message));
            return;
        }
    }
    auto envelope = decode_envelope(piece);
    if (!envelope) {
        if (debug_enabled()) {
            if (!piece.empty() && piece.front() == '{') {
                debug_line(fmt::format("[ws] Failed to parse envelope: {} | raw: {:.300}",
                                       envelope.error().message(), piece));
            } else {
                debug_line(fmt::format("[ws] Non-JSON frame part ({} chars): {:.200}", piece.size(),
                                       piece));
            }
        }
        return;
    }
    if (debug_enabled()) {
        debug_line(fmt::format("[ws] Got message type={} accountId={}", envelope->type,
                               compact_json(envelope->accountId)));
    }
    frame.messages.push_back(into_message(std::move(*envelope)));
}

void drop_incomplete(std::uint64_t length) {
    debug_line(fmt::format(
        "[ws] Dropped an incomplete message of {} chars: larger than the {}-byte carry-over limit",
        length, AtmosphereFramer::kMaxCarriedBytes));
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        units += units_of(c);
    }
    return units;
}

std::vector<AtmospherePiece> AtmosphereFramer::split(std::string_view text) {
    std::vector<AtmospherePiece> pieces;
    split_into(text, pieces);
    return pieces;
}

void AtmosphereFramer::split_into(std::string_view text, std::vector<AtmospherePiece>& pieces) {
    std::string_view buffer = text;
    if (!carry_.empty()) {
        const bool carried_length_only = all_digits(carry_);
        if (carried_length_only && !text.empty() && !is_digit(text.front()) &&
            text.front() != '|') {
            // The carried digits were a plain number, not the start of a length: nothing to
            // keep (the piece rules skip numbers).
            carry_.clear();
        } else {
            work_.assign(carry_);
            work_.append(text);
            carry_.clear();
            buffer = work_;
        }
    }

    std::size_t pos = 0;
    while (true) {
        pos = skip_blanks(buffer, pos);
        if (pos == buffer.size()) {
            break;
        }
        std::size_t digits_end = pos;
        while (digits_end < buffer.size() && is_digit(buffer[digits_end])) {
            ++digits_end;
        }
        const std::size_t digit_count = digits_end - pos;
        if (digits_end == buffer.size()) {
            // A length whose "|" is still to come.
            if (digit_count > kMaxLengthDigits) {
                drop_incomplete(std::uint64_t{0} - 1);
            } else {
                carry_.assign(buffer.substr(pos));
            }
            break;
        }
        if (digit_count == 0 || buffer[digits_end] != '|') {
            pieces.push_back({AtmospherePiece::Kind::Unframed, buffer.substr(pos)});
            break;
        }
        std::uint64_t length = 0;
        for (std::size_t i = pos; i < digits_end; ++i) {
            const auto digit = static_cast<std::uint64_t>(buffer[i] - '0');
            length = length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : length * 10 + digit;
        }
        const std::size_t start = digits_end + 1;
        const auto end = advance_units(buffer, start, length);
        if (!end) {
            if (length > kMaxCarriedBytes || buffer.size() - pos > kMaxCarriedBytes) {
                drop_incomplete(length);
            } else {
                carry_.assign(buffer.substr(pos));
            }
            break;
        }
        pieces.push_back({AtmospherePiece::Kind::Message, buffer.substr(start, *end - start)});
        pos = *end;
    }
}

AtmosphereFrame& AtmosphereFramer::feed(std::string_view text) {
    frame_.trackingId.reset();
    frame_.messages.clear();
    pieces_.clear();
    split_into(text, pieces_);
    for (const AtmospherePiece& piece : pieces_) {
        if (piece.kind == AtmospherePiece::Kind::Message) {
            decode_framed(piece.text, frame_);
        } else {
            decode_unframed(piece.text, frame_);
        }
    }
    return frame_;
}

void decode_framed(std::string_view message, AtmosphereFrame& frame) {
    const std::string_view text = trim(message);
    if (text.empty()) {
        return;
    }
    if (text.front() == '{' || text.front() == '[') {
        decode_piece(text, frame);
    } else {
        decode_unframed(text, frame);
    }
}

void decode_unframed(std::string_view text, AtmosphereFrame& frame) {
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('|', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(begin, end - begin);
        begin = end + 1;
        if (piece.empty() || all_digits(piece)) {
            continue;
        }
        if (!frame.trackingId && is_tracking_id(piece)) {
            frame.trackingId = std::string(piece);
            continue;
        }
        decode_piece(piece, frame);
    }
}

}  // namespace quenda::dxtrade
