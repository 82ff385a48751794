#pragma once

#include <array>
#include <optional>
#include <string>

#include "grid.hpp"

namespace quenda::tui {

/// The eight terminal colours, numbered as curses numbers them; `Default` is the terminal's own.
enum class Color : short { Default = -1, Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

struct Look {
    Color fg = Color::Default;
    Color bg = Color::Default;
    bool bold = false;
    bool reverse = false;
    bool dim = false;
    bool operator==(const Look&) const = default;
};

using Palette = std::array<Look, static_cast<std::size_t>(Style::Count)>;

struct Theme {
    std::string name;
    Palette palette{};
    bool colored = true;
};

/// The theme to use: "dark" (the default), "light" or "monochrome". Monochrome also when
/// `no_color` (NO_COLOR set) or the terminal has no colours. An unknown name gives the default
/// and the Log line that says so.
std::pair<Theme, std::optional<std::string>> choose_theme(const std::optional<std::string>& name,
                                                          bool has_colors, bool no_color);

}  // namespace quenda::tui
