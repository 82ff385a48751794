/*
 * Divides the screen into four panes that fill the rows between the two top lines and the key line
 * without gaps. Each remainder goes to the second pane of a pair, so odd sizes lose no cell.
 */
#include "layout.hpp"

#include <algorithm>

namespace quenda::tui {

Layout compute_layout(int width, int height) {
    Layout layout;
    if (width < kMinWidth || height < kMinHeight) {
        // The panes stay zero-sized here, and list_rows then gives 0 through its max.
        layout.too_small = true;
        return layout;
    }
    const int top = 2;
    const int body = height - 3;  // header, metrics, key line
    layout.status_row = height - 1;
    // At height 30, body is 27, the bottom gets 54 / 5 = 10 rows and the upper part 17, stacked as
    // 8 and 9.
    const int bottom_height = std::max(6, body * 2 / 5);
    const int upper = body - bottom_height;
    const int watch_width = std::min(width / 2, 48);
    auto& panes = layout.panes;
    if (width >= 160) {
        const int left = width / 2;
        panes[static_cast<int>(Pane::Positions)] = {0, top, left, upper};
        panes[static_cast<int>(Pane::Orders)] = {left, top, width - left, upper};
    } else {
        const int positions = upper / 2;
        panes[static_cast<int>(Pane::Positions)] = {0, top, width, positions};
        panes[static_cast<int>(Pane::Orders)] = {0, top + positions, width, upper - positions};
    }
    panes[static_cast<int>(Pane::Watchlist)] = {0, top + upper, watch_width, bottom_height};
    panes[static_cast<int>(Pane::Log)] = {watch_width, top + upper, width - watch_width,
                                          bottom_height};
    return layout;
}

int list_rows(const Layout& layout, Pane pane) {
    const int frame = pane == Pane::Log ? 2 : 3;
    return std::max(0, layout.panes[static_cast<int>(pane)].height - frame);
}

}  // namespace quenda::tui
