/*
 * Builds one of three fixed palettes and picks which to use. Each builder starts from default
 * looks and assigns entries by style, so a style it leaves out appears in the terminal's own
 * colours with no attributes. The choice follows the configured name first and lets missing colour
 * support override it; a message about an unknown name travels back beside the theme.
 */
#include "theme.hpp"

#include <fmt/format.h>

namespace quenda::tui {
namespace {

Look& at(Palette& palette, Style style) {
    return palette[static_cast<std::size_t>(style)];
}

// Leaves Style::Normal unset, so ordinary text keeps the terminal's own foreground and background.
Theme dark() {
    Theme theme{"dark", {}, true};
    Palette& p = theme.palette;
    at(p, Style::Border) = {Color::Blue, Color::Default};
    at(p, Style::Title) = {Color::Cyan, Color::Default};
    at(p, Style::TitleFocused) = {Color::Black, Color::Cyan, true};
    at(p, Style::Header) = {Color::White, Color::Blue, true};
    at(p, Style::ColumnHeader) = {Color::Yellow, Color::Default, true};
    at(p, Style::Selected) = {Color::Black, Color::White};
    at(p, Style::Paper) = {Color::Black, Color::Green, true};
    at(p, Style::Live) = {Color::White, Color::Red, true};
    at(p, Style::Positive) = {Color::Green, Color::Default};
    at(p, Style::Negative) = {Color::Red, Color::Default};
    at(p, Style::Error) = {Color::Red, Color::Default, true};
    // The three flags are bold, reverse and dim, in that order; this look is dim only.
    at(p, Style::Dim) = {Color::Default, Color::Default, false, false, true};
    at(p, Style::Dialog) = {Color::White, Color::Black};
    at(p, Style::Warning) = {Color::Black, Color::Yellow, true};
    return theme;
}

// Unlike the dark theme, this one sets Style::Normal and gives each entry a background of its own,
// so it doesn't depend on the terminal's background being light.
Theme light() {
    Theme theme{"light", {}, true};
    Palette& p = theme.palette;
    at(p, Style::Normal) = {Color::Black, Color::White};
    at(p, Style::Border) = {Color::Blue, Color::White};
    at(p, Style::Title) = {Color::Blue, Color::White};
    at(p, Style::TitleFocused) = {Color::White, Color::Blue, true};
    at(p, Style::Header) = {Color::Black, Color::Cyan, true};
    at(p, Style::ColumnHeader) = {Color::Magenta, Color::White, true};
    at(p, Style::Selected) = {Color::White, Color::Black};
    at(p, Style::Paper) = {Color::White, Color::Green, true};
    at(p, Style::Live) = {Color::White, Color::Red, true};
    at(p, Style::Positive) = {Color::Green, Color::White};
    at(p, Style::Negative) = {Color::Red, Color::White};
    at(p, Style::Error) = {Color::Red, Color::White, true};
    at(p, Style::Dim) = {Color::Black, Color::White, false, false, true};
    at(p, Style::Dialog) = {Color::Black, Color::Yellow};
    at(p, Style::Warning) = {Color::Black, Color::Yellow, true};
    return theme;
}

// Tells styles apart by attributes alone. With `colored` false the terminal defines no pairs and
// draws with pair 0. Live is bold and reversed while Paper is only bold, so the two account kinds
// still differ without colour.
Theme monochrome() {
    Theme theme{"monochrome", {}, false};
    Palette& p = theme.palette;
    at(p, Style::TitleFocused) = {Color::Default, Color::Default, true, true};
    at(p, Style::Header) = {Color::Default, Color::Default, true};
    at(p, Style::ColumnHeader) = {Color::Default, Color::Default, true};
    at(p, Style::Selected) = {Color::Default, Color::Default, false, true};
    at(p, Style::Paper) = {Color::Default, Color::Default, true};
    at(p, Style::Live) = {Color::Default, Color::Default, true, true};
    at(p, Style::Error) = {Color::Default, Color::Default, true};
    at(p, Style::Dim) = {Color::Default, Color::Default, false, false, true};
    at(p, Style::Warning) = {Color::Default, Color::Default, true, true};
    return theme;
}

}  // namespace

std::pair<Theme, std::optional<std::string>> choose_theme(const std::optional<std::string>& name,
                                                          bool has_colors, bool no_color) {
    std::optional<std::string> problem;
    Theme theme = dark();
    // An empty optional equals no string, so a missing name falls through to dark without a
    // message.
    if (name == "light") {
        theme = light();
    } else if (name == "monochrome") {
        theme = monochrome();
    } else if (name && *name != "dark") {
        problem = fmt::format("Unknown theme \"{}\"; using dark (themes: dark, light, monochrome)",
                              *name);
    }
    // Comes after the choice by name, so that even "light" ends as monochrome on a terminal
    // without colours.
    if (no_color || !has_colors) {
        theme = monochrome();
    }
    return {theme, problem};
}

}  // namespace quenda::tui
