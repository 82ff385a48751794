/*
 * Checks how a theme is picked from a configured name and the terminal's colour support. The
 * choice is a pair of theme and optional problem text: the first test reads both halves, the
 * second compares entries of the theme's palette.
 */
#include "theme.hpp"

#include <gtest/gtest.h>

namespace quenda::tui {
namespace {

// Missing colour support or the no-colour flag overrides even a valid name, and that is no problem
// to report. An unknown name falls back to dark with a problem text. Names are case-sensitive, so
// "Light" is unknown.
TEST(ChooseTheme, NamesColoursAndFallbacks) {
    const struct {
        std::optional<std::string> name;
        bool has_colors;
        bool no_color;
        const char* chosen;
        bool problem;
    } cases[] = {
        {std::nullopt, true, false, "dark", false},
        {"dark", true, false, "dark", false},
        {"light", true, false, "light", false},
        {"monochrome", true, false, "monochrome", false},
        {"solarized", true, false, "dark", true},
        {"light", true, true, "monochrome", false},   // NO_COLOR
        {"dark", false, false, "monochrome", false},  // a terminal without colours
        {"Light", true, false, "dark", true},
    };
    for (const auto& c : cases) {
        const auto [theme, problem] = choose_theme(c.name, c.has_colors, c.no_color);
        EXPECT_EQ(theme.name, c.chosen) << c.name.value_or("(none)");
        EXPECT_EQ(problem.has_value(), c.problem) << c.name.value_or("(none)");
        EXPECT_EQ(theme.colored, theme.name != "monochrome");
    }
    EXPECT_EQ(choose_theme("solarized", true, false).second,
              "Unknown theme \"solarized\"; using dark (themes: dark, light, monochrome)");
}

TEST(ChooseTheme, EveryThemeTellsPaperFromLiveAndMarksTheSelection) {
    for (const char* name : {"dark", "light", "monochrome"}) {
        const Theme theme = choose_theme(std::string(name), true, false).first;
        // The palette is indexed by the integer value of Style.
        const auto look = [&](Style style) { return theme.palette[static_cast<int>(style)]; };
        EXPECT_NE(look(Style::Paper), look(Style::Live)) << name;
        EXPECT_NE(look(Style::Selected), look(Style::Normal)) << name;
        EXPECT_NE(look(Style::TitleFocused), look(Style::Title)) << name;
    }
}

}  // namespace
}  // namespace quenda::tui
