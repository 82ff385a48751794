/*
 * Checks that parse_chord maps a configured key text to a Key, and that chord_name turns a Key
 * back into text. Shift on a character has no flag of its own here: it is folded into the
 * character, so Shift+C equals a plain C.
 */
#include "keys.hpp"

#include <gtest/gtest.h>

namespace quenda::tui {
namespace {

struct ChordCase {
    const char* text;
    std::optional<Key> expected;
};

Key alt(char32_t c) {
    Key key = Key::character(c);
    key.alt = true;
    return key;
}
Key ctrl(char32_t c) {
    Key key = Key::character(c);
    key.ctrl = true;
    return key;
}
// Numbers above 12 stand for shifted function keys: Shift+F1 is 12 + 1 = 13, although the text F13
// is refused.
Key function(int number) {
    Key key = Key::special(Key::Code::Function);
    key.number = number;
    return key;
}

TEST(ParseChord, ReadsTheConfiguredForms) {
    // Ctrl chords hold the lower-case letter, and a final + is the key itself, as in Alt++.
    const ChordCase cases[] = {
        {"Shift+!", Key::character(U'!')},
        {"Shift+@", Key::character(U'@')},
        {"Shift+C", Key::character(U'C')},
        {"shift+c", Key::character(U'C')},
        {"Alt+1", alt(U'1')},
        {"Alt+Shift+x", alt(U'X')},
        {"Ctrl+X", ctrl(U'x')},
        {"ctrl+x", ctrl(U'x')},
        {"F5", function(5)},
        {"f12", function(12)},
        {"Shift+F1", function(13)},
        {"x", Key::character(U'x')},
        {"+", Key::character(U'+')},
        {"Alt++", alt(U'+')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_chord(c.text), c.expected) << c.text;
    }
}

TEST(ParseChord, RefusesWhatNoTerminalSends) {
    for (const char* text : {"", "Shift+", "Alt+", "Ctrl+1", "Ctrl+Alt+x", "Ctrl+F5", "F0", "F13",
                             "F5x", "Hyper+x", "ab", " ", "é", "Shift+Tab"}) {
        EXPECT_EQ(parse_chord(text), std::nullopt) << text;
    }
}

TEST(ChordName, RoundTripsThroughParsing) {
    // These are canonical spellings; shift+c, for example, would come back as C.
    for (const char* text : {"!", "C", "Alt+1", "Ctrl+X", "F5", "Shift+F1", "x"}) {
        const auto key = parse_chord(text);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(chord_name(*key), text);
        EXPECT_EQ(parse_chord(chord_name(*key)), key);
    }
}

}  // namespace
}  // namespace quenda::tui
