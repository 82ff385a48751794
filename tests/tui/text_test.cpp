/*
 * Checks how raw bytes become displayable text and how a UTF-8 string is edited at its end.
 * Decoding gives a space for a control character and U+FFFD for a malformed byte; editing works on
 * whole characters, however many bytes they take.
 */
#include "text.hpp"

#include <gtest/gtest.h>
#include <quenda/utf8.hpp>

namespace quenda::tui {
namespace {

TEST(ScreenText, DecodesUtf8AndDisarmsControlsAndMalformedBytes) {
    const struct {
        std::string input;
        std::u32string expected;
    } cases[] = {
        {"AAPL", U"AAPL"},
        {"Zürich 株", U"Zürich 株"},
        {"a\x1b[2Jb", U"a [2Jb"},  // an escape sequence cannot reach the terminal
        {"line\nnext\tx\r", U"line next x "},
        {"\xc2\x9b", U" "},  // C1 control (CSI)
        {"bad\xff", U"bad\uFFFD"},
        {"cut\xe2\x82", U"cut\uFFFD\uFFFD"},
        {"\xc0\xaf", U"\uFFFD\uFFFD"},            // overlong '/'
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screen_text(c.input), c.expected) << c.input;
    }
}

TEST(Utf8Editing, AppendsAndRemovesWholeCharacters) {
    std::string text;
    for (const char32_t c : std::u32string_view(U"a€😀")) {
        append_utf8(text, c);
    }
    EXPECT_EQ(text, "a€😀");
    pop_utf8(text);
    EXPECT_EQ(text, "a€");
    pop_utf8(text);
    pop_utf8(text);
    // The two pops before this one removed € and a, so this one runs on an empty string and must
    // leave it empty.
    pop_utf8(text);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace quenda::tui
