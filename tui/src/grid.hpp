#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::tui {

/// What a cell means; a theme turns it into colours and attributes.
enum class Style : std::uint8_t {
    Normal,
    Border,
    Title,
    TitleFocused,
    Header,
    ColumnHeader,
    Selected,
    Paper,
    Live,
    Positive,
    Negative,
    Error,
    Dim,
    Dialog,
    Warning,
    Count,
};

struct Cell {
    char32_t ch = U' ';  ///< 0: the right half of a wide character on its left
    Style style = Style::Normal;
    bool operator==(const Cell&) const = default;
};

/// A screen's worth of cells, row by row.
class Grid {
  public:
    Grid(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    const Cell& at(int x, int y) const { return cells_[index(x, y)]; }

    /// Writes `text` from (x, y), at most up to column `x + max_width`; returns the columns used.
    /// Wide characters take two columns; one that would not fit is left out.
    int put(int x, int y, std::u32string_view text, Style style, int max_width);
    /// UTF-8 form of `put`; control characters are shown as spaces.
    int put(int x, int y, std::string_view text, Style style, int max_width);
    void fill(int x, int y, int columns, char32_t ch, Style style);
    void set(int x, int y, char32_t ch, Style style);

    /// One row as UTF-8 text (for tests).
    std::string row_text(int y) const;

  private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }

    int width_;
    int height_;
    std::vector<Cell> cells_;
};

/// Columns a character takes on a terminal: 2 for East Asian wide ones, else 1.
int char_columns(char32_t c);

}  // namespace quenda::tui
