/*
 * Stores a screen as rows of styled cells and writes clipped text into it. The UTF-8 form of put
 * converts its text and calls the UTF-32 form, which measures characters with char_columns and
 * stores them through set.
 */
#include "grid.hpp"

#include <algorithm>

#include <quenda/utf8.hpp>

#include "text.hpp"

namespace quenda::tui {

int char_columns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// Negative sizes become 0, giving an empty grid in which writes have no effect.
Grid::Grid(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

void Grid::set(int x, int y, char32_t ch, Style style) {
    // Drawing outside the grid is ignored, so callers need not clip.
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
        cells_[index(x, y)] = Cell{ch, style};
    }
}

void Grid::fill(int x, int y, int columns, char32_t ch, Style style) {
    for (int i = 0; i < columns; ++i) {
        set(x + i, y, ch, style);
    }
}

int Grid::put(int x, int y, std::u32string_view text, Style style, int max_width) {
    if (y < 0 || y >= height_) {
        return 0;
    }
    const int end = std::min(width_, x + max_width);
    int column = x;
    for (const char32_t c : text) {
        const int columns = char_columns(c);
        // With width 10, "a" at column 8 fits, but a wide character at 9 would end at 11, so
        // writing stops and 1 is returned.
        if (column + columns > end) {
            break;
        }
        set(column, y, c, style);
        if (columns == 2) {
            set(column + 1, y, 0, style);
        }
        column += columns;
    }
    return column - x;
}

int Grid::put(int x, int y, std::string_view text, Style style, int max_width) {
    return put(x, y, std::u32string_view(screen_text(text)), style, max_width);
}

// The row must be in range; it is not checked here.
std::string Grid::row_text(int y) const {
    std::string out;
    for (int x = 0; x < width_; ++x) {
        const char32_t c = cells_[index(x, y)].ch;
        // Skips the right half of a wide character, so that character appears once.
        if (c != 0) {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace quenda::tui
