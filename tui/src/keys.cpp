/*
 * Turns configured chord text into a Key and a Key back into display text. parse_chord strips the
 * modifier prefixes first, then tries a function key, then a single character, and folds Shift
 * into the result instead of storing it. Since Key equality compares each field, equal chords must
 * end up as identical Keys, whatever their spelling. Anything that does not fit gives nullopt.
 */
#include "keys.hpp"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace quenda::tui {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<int> function_number(std::string_view text) {
    if (text.size() < 2 || (text[0] != 'F' && text[0] != 'f')) {
        return std::nullopt;
    }
    int number = 0;
    const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), number);
    // The number must use up the whole text, so "F5x" fails as well as "F0" and "F13".
    if (ec != std::errc() || end != text.data() + text.size() || number < 1 || number > 12) {
        return std::nullopt;
    }
    return number;
}

bool printable_ascii(char c) {
    // Leaves out the space and DEL. Bytes above 0x7f fail too, whether char is signed or not.
    return c > ' ' && c < 0x7f;
}

}  // namespace

std::optional<Key> parse_chord(std::string_view text) {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    // A lone "+" is the character itself, so only a '+' followed by more text separates.
    for (;;) {
        if (starts_with_ci(text, "shift+") && text.size() > 6) {
            shift = true;
            text.remove_prefix(6);
        } else if (starts_with_ci(text, "alt+") && text.size() > 4) {
            alt = true;
            text.remove_prefix(4);
        } else if (starts_with_ci(text, "ctrl+") && text.size() > 5) {
            ctrl = true;
            text.remove_prefix(5);
        } else {
            break;
        }
    }
    // A lone "F" is too short for function_number and goes on as a plain character.
    if (const auto number = function_number(text)) {
        if (ctrl || alt) {
            return std::nullopt;
        }
        // Terminals report Shift+F1..F12 as F13..F24.
        return Key{Key::Code::Function, 0, *number + (shift ? 12 : 0), false, false};
    }
    if (text.size() != 1 || !printable_ascii(text[0])) {
        return std::nullopt;
    }
    char c = text[0];
    if (ctrl) {
        // Control characters exist for letters only; Shift and Alt add nothing a terminal sends.
        if (shift || alt || !std::isalpha(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        // Lower case makes "Ctrl+X" and "ctrl+x" the same Key.
        return Key{Key::Code::Char, static_cast<char32_t>(std::tolower(c)), 0, false, true};
    }
    // toupper changes letters only, so "Shift+1" stays '1'.
    if (shift) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return Key{Key::Code::Char, static_cast<char32_t>(c), 0, alt, false};
}

std::string chord_name(const Key& key) {
    switch (key.code) {
        case Key::Code::Function:
            // Undoes the shift by 12 from parse_chord: 15 reads "Shift+F3".
            return key.number > 12 ? fmt::format("Shift+F{}", key.number - 12)
                                   : fmt::format("F{}", key.number);
        case Key::Code::Char:
            break;
        default:
            return "?";
    }
    std::string name;
    // Alt is not looked at here, because parse_chord refuses Ctrl together with Alt.
    if (key.ctrl) {
        name = "Ctrl+";
        name.push_back(static_cast<char>(std::toupper(static_cast<int>(key.ch))));
        return name;
    }
    if (key.alt) {
        name = "Alt+";
    }
    if (key.ch < 0x80) {
        name.push_back(static_cast<char>(key.ch));
    } else {
        name += "?";
    }
    return name;
}

}  // namespace quenda::tui
