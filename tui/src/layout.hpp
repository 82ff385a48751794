#pragma once

#include <array>
#include <cstddef>

namespace quenda::tui {

enum class Pane { Positions, Orders, Watchlist, Log };
constexpr std::size_t kPaneCount = 4;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

/// Where everything goes on a screen of `width` x `height` cells.
struct Layout {
    bool too_small = false;
    std::array<Rect, kPaneCount> panes{};
    int status_row = 0;
};

constexpr int kMinWidth = 60;
constexpr int kMinHeight = 16;

/// Header and metrics on the first two rows, the key line on the last. Below 160 columns the
/// panes stack: Positions, Orders, then Watchlist beside the Log; wider, Positions and Orders
/// sit side by side above them.
Layout compute_layout(int width, int height);

/// Rows of `pane` that show list entries (its frame and, for tables, the column header removed).
int list_rows(const Layout& layout, Pane pane);

}  // namespace quenda::tui
