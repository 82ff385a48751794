#pragma once

#include <optional>
#include <utility>

#include "grid.hpp"
#include "keys.hpp"
#include "theme.hpp"

namespace quenda::tui {

/// What one wait for input brought.
struct Input {
    enum class Kind { Nothing, Key, Resize };
    Kind kind = Kind::Nothing;
    Key key;
};

/// The ncurses screen: draws grids, reads keys. Only one exists; its destructor (and `close`)
/// restores the terminal.
class Terminal {
  public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool has_colors() const;
    void use_theme(const Theme& theme);
    /// Columns and rows.
    std::pair<int, int> size() const;
    /// Shows `grid`, writing only the cells that changed since the last call.
    void draw(const Grid& grid);
    /// Waits at most `timeout_ms` for a key or a resize.
    Input read(int timeout_ms);
    /// Restores the terminal; later calls do nothing.
    void close();

  private:
    std::optional<Grid> shown_;
    bool open_ = false;
};

}  // namespace quenda::tui
