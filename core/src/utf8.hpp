#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenda {

/// One code point read from UTF-8 text.
struct Utf8Step {
    char32_t code = 0;
    /// The bytes it took; 0 when the bytes there are not well-formed UTF-8.
    std::size_t length = 0;
};

/// Decodes the code point that starts at `text[at]` (`at` < size); overlong forms, surrogates and
/// values past U+10FFFF are not well-formed.
Utf8Step decode_utf8(std::string_view text, std::size_t at);

/// Appends `code` in UTF-8.
void append_utf8(std::string& out, char32_t code);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The value of environment variable `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace quenda
