#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenda::tui {

/// One key press as the model sees it, independent of the terminal library.
struct Key {
    enum class Code {
        Char,  ///< `ch` holds the character (upper case when typed with Shift)
        Tab,
        BackTab,
        Up,
        Down,
        Left,
        Right,
        PageUp,
        PageDown,
        Home,
        End,
        Enter,
        Escape,
        Backspace,
        Delete,
        Function,   ///< `number` is 1..24
        Interrupt,  ///< Ctrl+C
    };
    Code code = Code::Char;
    char32_t ch = 0;
    int number = 0;
    bool alt = false;
    bool ctrl = false;

    static Key character(char32_t c) { return {Code::Char, c, 0, false, false}; }
    static Key special(Code code) { return {code, 0, 0, false, false}; }

    bool operator==(const Key&) const = default;
};

/// Parses a configured chord: "Shift+!", "Alt+1", "Shift+C", "Ctrl+X", "F5" or one character.
/// Shift with a character names the character itself ("Shift+!" is '!', "Shift+c" is 'C').
std::optional<Key> parse_chord(std::string_view text);

/// The chord's display form, e.g. "Alt+1", "Ctrl+X", "F5", "Shift+F1", "!".
std::string chord_name(const Key& key);

}  // namespace quenda::tui
