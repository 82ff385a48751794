/*
 * Prepares UTF-8 text for editing and for the grid, working on whole characters rather than single
 * bytes.
 */
#include "text.hpp"

#include <quenda/utf8.hpp>

namespace quenda::tui {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

}  // namespace

void pop_utf8(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes have the form 10xxxxxx; any other byte starts a character, so the
        // removal ends with it.
        if ((byte & 0xC0) != 0x80) {
            return;
        }
    }
}

std::u32string screen_text(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8(text, i);
        if (step.length == 0) {
            out.push_back(kReplacement);
            // Moving on by a single byte lets decoding resume at the next valid character.
            ++i;
            continue;
        }
        out.push_back(is_control(step.code) ? U' ' : step.code);
        i += step.length;
    }
    return out;
}

}  // namespace quenda::tui
