/*
 * Runs the terminal through ncurses: the constructor enters full-screen raw mode, reading turns
 * curses codes and characters into keys, and drawing writes a grid cell by cell. Drawing skips
 * cells equal to the grid shown last, so changing the theme forgets that grid to have everything
 * painted again. The theme sits in a file-level variable that setting and drawing share, and both
 * number a colour pair as the style's index plus one.
 */
#include "terminal.hpp"

#include <clocale>
#include <cwchar>

#include <ncursesw/curses.h>

namespace quenda::tui {
namespace {

constexpr int kEscape = 27;

attr_t attributes(const Look& look) {
    attr_t attrs = A_NORMAL;
    if (look.bold) {
        attrs |= A_BOLD;
    }
    if (look.reverse) {
        attrs |= A_REVERSE;
    }
    if (look.dim) {
        attrs |= A_DIM;
    }
    return attrs;
}

Theme active_theme;

std::optional<Key> special_key(wint_t code) {
    using Code = Key::Code;
    switch (code) {
        case KEY_UP:
            return Key::special(Code::Up);
        case KEY_DOWN:
            return Key::special(Code::Down);
        case KEY_LEFT:
            return Key::special(Code::Left);
        case KEY_RIGHT:
            return Key::special(Code::Right);
        case KEY_PPAGE:
            return Key::special(Code::PageUp);
        case KEY_NPAGE:
            return Key::special(Code::PageDown);
        case KEY_HOME:
            return Key::special(Code::Home);
        case KEY_END:
            return Key::special(Code::End);
        case KEY_BTAB:
            return Key::special(Code::BackTab);
        case KEY_DC:
            return Key::special(Code::Delete);
        case KEY_BACKSPACE:
            return Key::special(Code::Backspace);
        case KEY_ENTER:
            return Key::special(Code::Enter);
        default:
            break;
    }
    // Curses numbers function keys in a row from KEY_F0, so KEY_F(5) gives number 5.
    if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(24))) {
        Key key = Key::special(Code::Function);
        key.number = static_cast<int>(code) - KEY_F0;
        return key;
    }
    return std::nullopt;
}

std::optional<Key> character_key(wint_t c) {
    using Code = Key::Code;
    // These must be picked out before the Ctrl range below, which holds most of them too: Tab is
    // 9, Enter 10 or 13, Backspace 8 and Ctrl+C 3.
    switch (c) {
        case '\t':
            return Key::special(Code::Tab);
        case '\n':
        case '\r':
            return Key::special(Code::Enter);
        case 127:
        case 8:
            return Key::special(Code::Backspace);
        case 3:
            return Key::special(Code::Interrupt);
        default:
            break;
    }
    // Ctrl with a letter arrives as the letter's place in the alphabet: 17 becomes 'a' + 16, which
    // is 'q' with Ctrl.
    if (c >= 1 && c <= 26) {
        Key key = Key::character(static_cast<char32_t>('a' + c - 1));
        key.ctrl = true;
        return key;
    }
    if (c < 32) {
        return std::nullopt;
    }
    return Key::character(static_cast<char32_t>(c));
}

}  // namespace

Terminal::Terminal() {
    // Curses needs the user's locale set before it starts to handle characters beyond ASCII.
    std::setlocale(LC_ALL, "");
    // Curses waits this many milliseconds after Escape for the rest of a key sequence; a short
    // wait lets a lone Escape through quickly.
    set_escdelay(25);
    initscr();
    // Raw mode delivers Ctrl+C as character 3 instead of a signal, and character_key makes it an
    // Interrupt key.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    curs_set(0);
    if (::has_colors()) {
        start_color();
        // Allows -1, the value of Color::Default, as a colour in init_pair.
        use_default_colors();
    }
    open_ = true;
}

Terminal::~Terminal() {
    close();
}

void Terminal::close() {
    // The flag lets an explicit close be followed by the destructor without a second endwin.
    if (open_) {
        endwin();
        open_ = false;
    }
}

bool Terminal::has_colors() const {
    return ::has_colors();
}

void Terminal::use_theme(const Theme& theme) {
    active_theme = theme;
    if (theme.colored && ::has_colors()) {
        for (std::size_t i = 0; i < theme.palette.size(); ++i) {
            const Look& look = theme.palette[i];
            // Pair 0 belongs to curses, so the style with index 0 gets pair 1.
            init_pair(static_cast<short>(i + 1), static_cast<short>(look.fg),
                      static_cast<short>(look.bg));
        }
    }
    shown_.reset();
}

std::pair<int, int> Terminal::size() const {
    return {COLS, LINES};
}

void Terminal::draw(const Grid& grid) {
    const bool same_size =
        shown_ && shown_->width() == grid.width() && shown_->height() == grid.height();
    if (!same_size) {
        // After a size change the old contents can't be compared, so the next refresh repaints the
        // whole screen.
        clearok(stdscr, TRUE);
    }
    for (int y = 0; y < grid.height(); ++y) {
        for (int x = 0; x < grid.width(); ++x) {
            const Cell& cell = grid.at(x, y);
            if (cell.ch == 0 || (same_size && shown_->at(x, y) == cell)) {
                continue;
            }
            const auto style = static_cast<std::size_t>(cell.style);
            const Look& look = active_theme.palette[style];
            const auto pair =
                static_cast<short>(active_theme.colored && ::has_colors() ? style + 1 : 0);
            const wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
            cchar_t out;
            setcchar(&out, text, attributes(look), pair, nullptr);
            mvadd_wch(y, x, &out);
        }
    }
    shown_ = grid;
    refresh();
}

Input Terminal::read(int timeout_ms) {
    timeout(timeout_ms);
    wint_t code = 0;
    const int kind = get_wch(&code);
    if (kind == ERR) {
        return {};
    }
    if (kind == KEY_CODE_YES) {
        if (code == KEY_RESIZE) {
            return {Input::Kind::Resize, {}};
        }
        if (auto key = special_key(code)) {
            return {Input::Kind::Key, *key};
        }
        return {};
    }
    if (code == kEscape) {
        // A character right behind Escape is that character with Alt.
        timeout(0);
        wint_t next = 0;
        if (get_wch(&next) == OK && next >= 32 && next != 127) {
            Key key = Key::character(static_cast<char32_t>(next));
            key.alt = true;
            return {Input::Kind::Key, key};
        }
        return {Input::Kind::Key, Key::special(Key::Code::Escape)};
    }
    if (auto key = character_key(code)) {
        return {Input::Kind::Key, *key};
    }
    return {};
}

}  // namespace quenda::tui
