/*
 * Renders models to a character grid and checks what a user would see. Models come from the shared
 * fixtures, pass through the renderer, and are read back as whole screens, single rows or single
 * cells. Whole screens are compared with stored text files; the other tests target narrow columns,
 * long lists, small terminals and odd broker data. Two number formatters are also tested directly.
 */
#include "view.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui_fixture.hpp"

namespace quenda::tui {
namespace {

using ::testing::HasSubstr;
using namespace quenda::tui::fixture;

// Joins the rows with newlines and trims trailing blanks, so that the stored screens need no
// padding. Styles are not part of the text and need checks of their own.
std::string screen_text(const Grid& grid) {
    std::string out;
    for (int y = 0; y < grid.height(); ++y) {
        std::string row = grid.row_text(y);
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        out += row + "\n";
    }
    return out;
}

// A file that cannot be opened gives an empty string, so a missing fixture shows up as a mismatch
// with the rendered screen.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(QUENDA_SOURCE_DIR) + "/tests/fixtures/tui/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Model sample_model(int width, int height) {
    Model model = model_with(
        true,
        {position("EURUSD", 100000, 108542, "271828182"), position("XAUUSD", -10, -23415.5, "3")},
        {order("48213377", "EURUSD", "BUY", 100000, 1.0825, "48213377"),
         order("48213378", "GBPUSD", "SELL", 5000, std::nullopt)},
        {quote("EURUSD", 1.08538, 1.08546, 1.08542), quote("GBPUSD", 1.27012, 1.27021, 1.270165)});
    model.width = width;
    model.height = height;
    AccountMetrics metrics;
    metrics.equity = 100250.5;
    metrics.availableFunds = 95000;
    metrics.openPl = 250.5;
    model.state.apply(event::AccountMetrics{metrics, "P100"});
    model.watchlist = {"GBPUSD", "USDJPY"};
    // Both times are fixed, 3500 ms apart, so that the screens do not depend on the clock.
    model.last_event_ms = 1000;
    model.now_ms = 4500;
    add_log(model, LogLine::Kind::Info, "Connected to https://dx.example");
    add_log(model, LogLine::Kind::Error, "Hotkey \"Hyper+z\" ignored: the key cannot be parsed");
    return model;
}

TEST(Render, GoldenScreens) {
    for (const auto& [width, height] : {std::pair{80, 24}, std::pair{160, 40}}) {
        const std::string name = fmt::format("screen_{}x{}.txt", width, height);
        EXPECT_EQ(screen_text(render(sample_model(width, height))), golden(name)) << name;
    }
}

// The smallest usable size is 60x16: 59 columns or 15 rows are refused, while the last check
// accepts exactly 60x16.
TEST(Render, SaysWhenTheTerminalIsTooSmall) {
    for (const auto& [width, height] : {std::pair{59, 24}, std::pair{80, 15}, std::pair{20, 3}}) {
        const std::string text = screen_text(render(sample_model(width, height)));
        EXPECT_THAT(text, HasSubstr("Terminal too small")) << width << "x" << height;
        EXPECT_THAT(text, ::testing::Not(HasSubstr("Positions")));
    }
    EXPECT_THAT(screen_text(render(sample_model(60, 16))), HasSubstr("Positions (2)"));
}

TEST(Render, LiveAccountsAndPendingConfirmationsStandOut) {
    Model model = model_with(false, {position("AAPL", 5, 180, "C1")}, {},
                             {quote("AAPL", 185.1, 185.2, 185.15)});
    model.modal = modal::Confirm{"SELL 2 AAPL LMT 185.25 DAY on L200 (LIVE)? y/N", command::Quit{}};
    const Grid grid = render(model);
    EXPECT_THAT(grid.row_text(0), HasSubstr(" LIVE "));
    // Row 23 is the bottom row of the 24. The prompt takes 47 columns including its leading blank,
    // which is why the style is read at column 1.
    EXPECT_EQ(grid.row_text(23).substr(0, 47), " SELL 2 AAPL LMT 185.25 DAY on L200 (LIVE)? y/N");
    EXPECT_EQ(grid.at(1, 23).style, Style::Warning);
}

TEST(Render, PeerTextCannotEscapeItsCell) {
    Model model =
        model_with(true, {position("\x1b[2J株式会社ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 1)}, {}, {});
    const Grid grid = render(model);
    for (int y = 0; y < grid.height(); ++y) {
        for (int x = 0; x < grid.width(); ++x) {
            // A cell holding 0 counts as blank; a control character in any cell would compare
            // below the space and fail.
            EXPECT_GE(grid.at(x, y).ch == 0 ? U' ' : grid.at(x, y).ch, U' ') << x << "," << y;
        }
    }
    // The wide symbol is cut inside its column: the quantity column still starts where it should.
    const std::string row = grid.row_text(4);
    // The symbol is cut at 16 columns: one for the space that replaces the escape, three for
    // "[2J", eight for the four double-width characters and four for ABCD. Counting characters
    // instead of columns would push the quantity to the right.
    EXPECT_THAT(row, HasSubstr("│ [2J株式会社ABCD         1"));
    EXPECT_THAT(row, HasSubstr("        1       1.00"));
}

// A cut number would read as a smaller, wrong one. The quantity has 11 digits and its column 9, so
// the column is filled with # signs instead.
TEST(Render, NumbersTooWideForTheirColumnAreNeverCut) {
    Model model = model_with(true, {position("BIG", 12345678901.0, 0.5)}, {}, {});
    const std::string row = render(model).row_text(4);
    EXPECT_THAT(row, HasSubstr("######### "));
    EXPECT_THAT(row, ::testing::Not(HasSubstr("123456789")));
}

TEST(Render, MarketOrderShowsNoPriceEvenWhenTheBrokerSentZero) {
    Order market = order("7", "AAPL", "BUY", 5, std::nullopt);
    // The order keeps type MARKET because it was built without a price; the zero must not be
    // printed as 0.00.
    market.limitPrice = 0;  // what TWS sends for a market order
    Model model = model_with(true, {}, {market}, {});
    const std::string text = screen_text(render(model));
    EXPECT_THAT(text, HasSubstr("MARKET"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("0.00")));
}

// Decimals are dropped with rounding until the number fits. 99.96 in 4 columns would be 100.0 with
// one decimal, which is 5 wide, so it becomes 100. When even the integer part is too wide, as with
// -1234.5 in 4, the whole width is filled with # signs.
TEST(FitNumber, RoundsAwayDecimalsBeforeGivingUp) {
    const struct {
        const char* number;
        int width;
        const char* shown;
    } cases[] = {{"185.25", 9, "185.25"},
                 {"2341.552312", 9, "2341.5523"},
                 {"2341.552312", 6, "2341.6"},
                 {"-23415.50", 6, "-23416"},
                 {"99.96", 4, "100"},
                 {"12345678901", 9, "#########"},
                 {"12345678901.5", 9, "#########"},
                 {"-1234.5", 4, "####"}};
    for (const auto& c : cases) {
        EXPECT_EQ(fit_number(c.number, c.width), c.shown) << c.number << " in " << c.width;
    }
}

TEST(Render, ShowsTheRowsAroundTheSelectionOfALargeList) {
    std::vector<Position> positions;
    for (int i = 0; i < 100000; ++i) {
        positions.push_back(position("S" + std::to_string(i), i, 1));
    }
    Model model = model_with(true, std::move(positions), {}, {});
    // Places the Positions list around row 50000, so its neighbours must be visible and the top of
    // the list must not.
    model.cursors[0] = {50000, 49999};
    const std::string text = screen_text(render(model));
    EXPECT_THAT(text, HasSubstr("Positions (100000)"));
    EXPECT_THAT(text, HasSubstr("│S49999 "));
    EXPECT_THAT(text, HasSubstr("│S50001 "));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("│S0 ")));
}

// Prices show at least two decimals and at most six, without further trailing zeros: 100000 gives
// 100000.00, 1.2345678 rounds to 1.234568, and the binary error in 0.1 + 0.2 disappears, leaving
// 0.30.
TEST(PriceText, ShowsWhatThePriceHoldsWithoutNoise) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{185.25, "185.25"},  {1.08546, "1.08546"},    {100000, "100000.00"},
                 {0.1 + 0.2, "0.30"}, {-23415.5, "-23415.50"}, {1.2345678, "1.234568"}};
    for (const auto& c : cases) {
        EXPECT_EQ(price_text(c.value), c.text) << c.value;
    }
}

}  // namespace
}  // namespace quenda::tui
