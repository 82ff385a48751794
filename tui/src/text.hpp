#pragma once

#include <string>
#include <string_view>

namespace quenda::tui {

/// Removes the last character (all of its UTF-8 bytes).
void pop_utf8(std::string& text);

/// The characters of UTF-8 `text`; a malformed byte becomes U+FFFD and control characters become
/// spaces, so nothing a peer sends can move the cursor or change the terminal's modes.
std::u32string screen_text(std::string_view text);

}  // namespace quenda::tui
