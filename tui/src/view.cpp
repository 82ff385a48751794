/*
 * Paints the whole model into a new grid and leaves the model unchanged. The layout decides where
 * things go; the header, metrics, panes and status row are drawn first and a dialog, if one is
 * open, over them, since later writes cover earlier ones. The three table panes share one routine
 * that asks callbacks for the text and style of the visible rows only, while the Log draws its own
 * lines. Dialogs build a list of lines, cut it to the rows available and hand it to a common box
 * routine. Scroll positions are clamped on copies.
 */
#include "view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "text.hpp"

namespace quenda::tui {
namespace {

// One table column. Texts of a right-aligned column, its title included, go through fit_number, so
// such a title must be no longer than `width` or it shows as '#' signs.
struct Column {
    const char* title;
    int width;  ///< 0: takes the columns the others leave (at most 30)
    bool right;
};

/// The texts of one row, column by column.
using RowTexts = std::vector<std::string>;

// Indexed by the numeric value of Pane, so the order must match that enum.
constexpr const char* kPaneTitles[] = {"Positions", "Orders", "Watchlist", "Log"};

// An absent value gives an empty text, which leaves its cell blank instead of showing a zero.
std::string number_text(const std::optional<double>& value) {
    return value ? price_text(*value) : std::string();
}

/// Whole quantities without decimals, others as prices.
std::string quantity_text(const std::optional<double>& value) {
    // Infinity equals its own truncation, so it has to be ruled out separately. Below 1e15 a
    // double still holds whole numbers exactly: 100 shows as "100", while 0.5 goes on to
    // price_text and shows as "0.50".
    if (value && std::isfinite(*value) && std::fabs(*value) < 1e15 &&
        *value == std::trunc(*value)) {
        return fmt::format("{:.0f}", *value);
    }
    return number_text(value);
}

void draw_frame(Grid& grid, const Rect& rect, std::string_view title, bool focused) {
    // A frame needs two rows and two columns for its corners; anything smaller is left undrawn.
    if (rect.width < 2 || rect.height < 2) {
        return;
    }
    const int right = rect.x + rect.width - 1;
    const int bottom = rect.y + rect.height - 1;
    grid.fill(rect.x + 1, rect.y, rect.width - 2, U'─', Style::Border);
    grid.fill(rect.x + 1, bottom, rect.width - 2, U'─', Style::Border);
    for (int y = rect.y + 1; y < bottom; ++y) {
        grid.set(rect.x, y, U'│', Style::Border);
        grid.set(right, y, U'│', Style::Border);
    }
    grid.set(rect.x, rect.y, U'┌', Style::Border);
    grid.set(right, rect.y, U'┐', Style::Border);
    grid.set(rect.x, bottom, U'└', Style::Border);
    grid.set(right, bottom, U'┘', Style::Border);
    // Written after the top edge because it replaces part of it. Starting two columns in and using
    // at most width - 4 keeps the corners and one line character on each side.
    const std::string label = fmt::format(" {} ", title);
    grid.put(rect.x + 2, rect.y, label, focused ? Style::TitleFocused : Style::Title,
             rect.width - 4);
}

/// Column widths for `inner` columns: fixed ones as given, the flexible one gets the rest.
std::vector<int> column_widths(const std::vector<Column>& columns, int inner) {
    // One blank separates neighbouring columns, so n columns need n - 1 extra. A flexible column
    // adds 0 here.
    int fixed = static_cast<int>(columns.size()) - 1;
    for (const Column& column : columns) {
        fixed += column.width;
    }
    std::vector<int> widths;
    widths.reserve(columns.size());
    for (const Column& column : columns) {
        // The positions table has fixed widths of 56 and 6 gaps, so 78 inner columns leave 78 - 62
        // = 16 for the symbol. In a narrow pane the flexible column still gets 4, and draw_cells
        // cuts off what no longer fits at the right.
        widths.push_back(column.width > 0 ? column.width : std::clamp(inner - fixed, 4, 30));
    }
    return widths;
}

void draw_cells(Grid& grid, int x, int y, int inner, const std::vector<Column>& columns,
                const std::vector<int>& widths, const RowTexts& texts, Style style) {
    int column_x = x;
    for (std::size_t i = 0; i < columns.size() && i < texts.size(); ++i) {
        // The last visible column may be narrower than its width; once no space is left, the
        // remaining columns are dropped so that nothing is written over the frame.
        const int limit = std::min(widths[i], x + inner - column_x);
        if (limit <= 0) {
            break;
        }
        const std::u32string text =
            screen_text(columns[i].right ? fit_number(texts[i], limit) : texts[i]);
        // Alignment has to count screen columns, not characters, as some characters take two.
        // "185.25" uses 6, so in a column of 9 it starts at offset 3.
        int used = 0;
        for (const char32_t c : text) {
            used += char_columns(c);
        }
        const int offset = columns[i].right ? limit - used : 0;
        grid.put(column_x + offset, y, std::u32string_view(text), style, limit - offset);
        column_x += widths[i] + 1;
    }
}

/// A framed table that formats only the rows `row_at` is asked for.
void draw_table(Grid& grid, const Model& model, Pane pane, const std::vector<Column>& columns,
                const std::function<RowTexts(std::size_t)>& row_at,
                const std::function<Style(std::size_t)>& style_at, std::string_view empty) {
    const Rect rect = compute_layout(model.width, model.height).panes[static_cast<int>(pane)];
    const bool focused = model.focus == pane;
    const std::size_t size = pane_size(model, pane);
    draw_frame(grid, rect, fmt::format("{} ({})", kPaneTitles[static_cast<int>(pane)], size),
               focused);
    const int inner = rect.width - 2;
    const int x = rect.x + 1;
    const auto widths = column_widths(columns, inner);
    RowTexts titles;
    for (const Column& column : columns) {
        titles.emplace_back(column.title);
    }
    draw_cells(grid, x, rect.y + 1, inner, columns, widths, titles, Style::ColumnHeader);
    // Two rows go to the frame and one to the column titles.
    const int rows = rect.height - 3;
    if (size == 0) {
        grid.put(x + 1, rect.y + 2, empty, Style::Dim, inner - 1);
        return;
    }
    // Works on a copy, because the model is constant here. The stored cursor may no longer suit
    // the pane's height or the list's length, so it is clamped for this frame before it is used as
    // an index.
    ListCursor cursor = model.cursors[static_cast<int>(pane)];
    // Raised to 1 before the cast, since a negative count would turn into a huge unsigned one.
    clamp_cursor(cursor, size, static_cast<std::size_t>(std::max(rows, 1)));
    for (int row = 0; row < rows; ++row) {
        const std::size_t at = cursor.top + static_cast<std::size_t>(row);
        if (at >= size) {
            break;
        }
        // Only the focused pane shows its selection, which makes clear where keys that act on a
        // row will apply.
        const bool selected = focused && at == cursor.selected;
        const Style style = selected ? Style::Selected : style_at(at);
        if (selected) {
            // Fills the full row first, so the blanks between columns are highlighted as well.
            grid.fill(x, rect.y + 2 + row, inner, U' ', Style::Selected);
        }
        draw_cells(grid, x, rect.y + 2 + row, inner, columns, widths, row_at(at), style);
    }
}

// Gives null for a position without a symbol, so callers must test the pointer before using it.
const PriceQuote* quote_of(const Model& model, const OptionalText& symbol) {
    if (!symbol) {
        return nullptr;
    }
    return model.state.quote(*symbol);
}

/// Open profit or loss at the last price, when the price, quantity and cost basis are known.
/// DXtrade's cost basis is the position's signed total cost; Interactive Brokers' is the average
/// cost of one unit.
std::optional<double> open_pl(const Position& position, const PriceQuote* quote,
                              BrokerType broker) {
    if (!quote || !quote->last || !position.costBasis || !position.quantity) {
        return std::nullopt;
    }
    if (broker == BrokerType::DxTrade) {
        // Ten units with a total cost of 1000 and a last price of 105 give 105 * 10 - 1000 = 50.
        // For a short position both quantity and cost are negative: 105 * -10 + 1000 = -50.
        return *quote->last * *position.quantity - *position.costBasis;
    }
    // The same ten units with a unit cost of 100 give (105 - 100) * 10 = 50; a negative quantity
    // turns the sign for a short position.
    return (*quote->last - *position.costBasis) * *position.quantity;
}

void draw_positions(Grid& grid, const Model& model) {
    static const std::vector<Column> columns{
        {"Symbol", 0, false}, {"Qty", 9, true}, {"Cost Basis", 10, true}, {"Last", 9, true},
        {"Bid", 9, true},     {"Ask", 9, true}, {"Open P&L", 10, true}};
    const auto& positions = model.state.positions();
    auto row = [&](std::size_t at) -> RowTexts {
        const Position& position = positions[at];
        const PriceQuote* quote = quote_of(model, position.symbol);
        return {symbol_or_code(position),
                quantity_text(position.quantity),
                number_text(position.costBasis),
                quote ? number_text(quote->last) : "",
                quote ? number_text(quote->bid) : "",
                quote ? number_text(quote->ask) : "",
                number_text(open_pl(position, quote, model.broker))};
    };
    // Colours the row by its open profit or loss. An unknown result and exactly zero both stay
    // neutral, so a missing quote doesn't look like a gain or a loss.
    auto style = [&](std::size_t at) {
        const auto pl = open_pl(positions[at], quote_of(model, positions[at].symbol), model.broker);
        if (!pl || *pl == 0) {
            return Style::Normal;
        }
        return *pl > 0 ? Style::Positive : Style::Negative;
    };
    draw_table(grid, model, Pane::Positions, columns, row, style, "No open positions");
}

void draw_orders(Grid& grid, const Model& model) {
    static const std::vector<Column> columns{
        {"Id", 10, false}, {"Symbol", 0, false}, {"Side", 4, false},    {"Type", 10, false},
        {"Qty", 9, true},  {"Price", 10, true},  {"Status", 10, false}, {"TIF", 4, false}};
    const auto& orders = model.state.orders();
    auto row = [&](std::size_t at) -> RowTexts {
        const Order& order = orders[at];
        std::optional<double> quantity = order.quantity;
        std::optional<double> price = order.limitPrice;
        // The first leg's quantity and price take precedence over the order's own fields, each on
        // its own: a leg without a price still leaves the order's limit price in place.
        if (order.legs && !order.legs->empty()) {
            quantity = order.legs->front().quantity ? order.legs->front().quantity : quantity;
            price = order.legs->front().price ? order.legs->front().price : price;
        }
        // Must follow the leg step, so that a price taken from a leg is cleared too.
        if (order.type == "MARKET") {
            price.reset();  // brokers fill the limit price of a market order with 0
        }
        return {order.orderId.value_or(""),
                order.instrument.value_or("?"),
                order.side.value_or(""),
                order.type.value_or(""),
                quantity_text(quantity),
                number_text(price),
                order.status.value_or(""),
                order.timeInForce ? *order.timeInForce : order.tif.value_or("")};
    };
    auto style = [](std::size_t) { return Style::Normal; };
    draw_table(grid, model, Pane::Orders, columns, row, style, "No pending orders");
}

void draw_watchlist(Grid& grid, const Model& model) {
    static const std::vector<Column> columns{
        {"Symbol", 0, false}, {"Bid", 9, true}, {"Ask", 9, true}, {"Last", 9, true}};
    auto row = [&](std::size_t at) -> RowTexts {
        const std::string& symbol = model.watchlist[at];
        const PriceQuote* quote = model.state.quote(symbol);
        // A symbol that has no quote yet keeps its row, with the prices blank.
        if (quote == nullptr) {
            return {symbol, "", "", ""};
        }
        return {symbol, number_text(quote->bid), number_text(quote->ask), number_text(quote->last)};
    };
    auto style = [](std::size_t) { return Style::Normal; };
    draw_table(grid, model, Pane::Watchlist, columns, row, style, "/ searches and subscribes");
}

void draw_log(Grid& grid, const Model& model) {
    const Rect rect = compute_layout(model.width, model.height).panes[static_cast<int>(Pane::Log)];
    const bool focused = model.focus == Pane::Log;
    draw_frame(grid, rect, "Log", focused);
    // The Log has no row of column titles, so only the two frame rows are taken off.
    const int rows = rect.height - 2;
    const int inner = rect.width - 2;
    ListCursor cursor = model.cursors[static_cast<int>(Pane::Log)];
    clamp_cursor(cursor, model.log.size(), static_cast<std::size_t>(std::max(rows, 1)));
    for (int row = 0; row < rows; ++row) {
        const std::size_t at = cursor.top + static_cast<std::size_t>(row);
        if (at >= model.log.size()) {
            break;
        }
        const LogLine& line = model.log[at];
        // The selection below replaces this style, so a selected error line loses its error look
        // while it is selected.
        Style style = line.kind == LogLine::Kind::Error   ? Style::Error
                      : line.kind == LogLine::Kind::Debug ? Style::Dim
                                                          : Style::Normal;
        if (focused && at == cursor.selected) {
            style = Style::Selected;
            grid.fill(rect.x + 1, rect.y + 1 + row, inner, U' ', style);
        }
        grid.put(rect.x + 1, rect.y + 1 + row, line.text, style, inner);
    }
}

std::string broker_label(BrokerType broker) {
    return broker == BrokerType::Ibkr ? "IBKR" : "DXtrade";
}

void draw_header(Grid& grid, const Model& model) {
    grid.fill(0, 0, model.width, U' ', Style::Header);
    // `x` moves on by what each put returns, so the pieces follow one another whatever their
    // length, and each is limited to the columns still left.
    int x = grid.put(0, 0, fmt::format(" {} {} ", broker_label(model.broker), model.target),
                     Style::Header, model.width);
    const auto& account = model.state.current_account();
    if (account) {
        x += grid.put(x, 0,
                      fmt::format("│ {} ({}) ", account->id, account->accountCode.value_or("?")),
                      Style::Header, model.width - x);
    } else {
        x += grid.put(x, 0, "│ no account ", Style::Header, model.width - x);
    }
    // Only an account known to be paper is marked PAPER. No account, or one that doesn't say,
    // shows as LIVE, so that real money is not mistaken for play money.
    const bool paper = account && account->paperMoney == true;
    x += grid.put(x, 0, paper ? " PAPER " : " LIVE ", paper ? Style::Paper : Style::Live,
                  model.width - x);
    std::string rest;
    if (account && account->currency) {
        rest += fmt::format(" {} ", *account->currency);
    }
    switch (model.stream) {
        case StreamState::Live:
            rest += "│ Connected ";
            break;
        case StreamState::Ended:
            rest += "│ Stream ended, r reconnects ";
            break;
        case StreamState::Reconnecting:
            rest += "│ Reconnecting ";
            break;
    }
    if (model.last_event_ms) {
        // An event stamped later than `now_ms` counts as 0 seconds old. Otherwise whole seconds
        // are shown, rounded down: 12500 - 10000 gives 2.
        rest += fmt::format("│ event {}s ago ",
                            std::max<std::int64_t>(0, model.now_ms - *model.last_event_ms) / 1000);
    } else {
        rest += "│ no events yet ";
    }
    if (model.in_flight > 0) {
        rest += fmt::format("│ {} pending ", model.in_flight);
    }
    // Everything after the account badge is one text, so a stream that is not live puts the
    // warning style on all of it, not just on the stream's state.
    grid.put(x, 0, rest, model.stream == StreamState::Live ? Style::Header : Style::Warning,
             model.width - x);
}

void draw_metrics(Grid& grid, const Model& model) {
    std::string line;
    if (const auto& metrics = model.state.metrics()) {
        // Holds pointers to the optional fields, so that the loop can leave out those the broker
        // did not send, label included.
        const std::pair<const char*, const std::optional<double>*> items[] = {
            {"Equity", &metrics->equity},
            {"Cash", &metrics->cashWithoutLoan},
            {"Available", &metrics->availableFunds},
            {"Open P&L", &metrics->openPl},
            {"Init Margin", &metrics->initialMargin},
        };
        for (const auto& [label, value] : items) {
            if (*value) {
                line += fmt::format(" {} {:.2f} ", label, **value);
            }
        }
    } else {
        line = " No metrics yet ";
    }
    line += fmt::format(" Positions {}  Orders {}", model.state.positions().size(),
                        model.state.orders().size());
    grid.put(0, 1, line, Style::Normal, model.width);
}

/// A centred framed box of `lines`; `highlight` is the row shown selected.
void draw_box(Grid& grid, const Model& model, std::string_view title,
              const std::vector<std::string>& lines, std::optional<std::size_t> highlight,
              int box_width) {
    // Leaves at least one row and column free on each side. On an 80 by 24 screen, three lines in
    // a box of 64 give a height of 5 at column (80 - 64) / 2 = 8 and row (24 - 5) / 2 = 9.
    const int width = std::min(model.width - 2, box_width);
    const int height = std::min(model.height - 2, static_cast<int>(lines.size()) + 2);
    const Rect rect{(model.width - width) / 2, (model.height - height) / 2, width, height};
    // Blanks the area first, otherwise the panes underneath would show through between the texts.
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        grid.fill(rect.x, y, rect.width, U' ', Style::Dialog);
    }
    draw_frame(grid, rect, title, true);
    // Lines past the box's height are dropped without a sign, so callers with long lists cut them
    // to size beforehand.
    for (int row = 0; row < rect.height - 2 && row < static_cast<int>(lines.size()); ++row) {
        // An empty `highlight` equals no row, so nothing is shown selected then.
        const bool selected = highlight == static_cast<std::size_t>(row);
        if (selected) {
            grid.fill(rect.x + 1, rect.y + 1 + row, rect.width - 2, U' ', Style::Selected);
        }
        grid.put(rect.x + 2, rect.y + 1 + row, lines[static_cast<std::size_t>(row)],
                 selected ? Style::Selected : Style::Dialog, rect.width - 4);
    }
}

/// The rows of a scrolled list that fit `rows`, with the selection's row among them.
std::pair<std::vector<std::string>, std::optional<std::size_t>> window(
    const std::vector<std::string>& all, std::size_t selected, std::size_t rows) {
    // The top starts at 0 on each call, so the scroll position follows from the selection alone
    // and no stored one is used.
    ListCursor cursor{selected, 0};
    clamp_cursor(cursor, all.size(), rows);
    std::vector<std::string> shown;
    for (std::size_t i = cursor.top; i < all.size() && shown.size() < rows; ++i) {
        shown.push_back(all[i]);
    }
    if (all.empty()) {
        return {shown, std::nullopt};
    }
    // The row is counted from the first line shown, not from the start of the list, as draw_box
    // expects.
    return {shown, cursor.selected - cursor.top};
}

std::size_t box_rows(const Model& model, std::size_t fixed) {
    // The 4 covers the box's frame and the free row above and below it; `fixed` is the room kept
    // for the dialog's other lines. A height of 24 with 3 fixed leaves 17. The sum is done in int,
    // so that a small screen goes negative and is raised to 1 instead of wrapping.
    return static_cast<std::size_t>(std::max(1, model.height - 4 - static_cast<int>(fixed)));
}

void draw_search(Grid& grid, const Model& model, const modal::Search& search) {
    std::vector<std::string> lines{fmt::format("> {}_", search.query), ""};
    std::optional<std::size_t> highlight;
    // Checked before the results, so those of an earlier search are hidden while a new one runs.
    if (search.waiting) {
        lines.emplace_back("Searching...");
    } else if (search.results.empty()) {
        lines.emplace_back("Type a symbol, Enter searches, Esc closes");
    } else {
        std::vector<std::string> results;
        for (const SymbolSuggest& suggest : search.results) {
            // The widths only pad; a longer name pushes the rest of its row to the right instead
            // of being cut.
            results.push_back(fmt::format("{:<12} {:<8} {}", suggest.name.value_or("?"),
                                          suggest.type.value_or(""),
                                          suggest.description.value_or("")));
        }
        auto [shown, at] = window(results, search.cursor.selected, box_rows(model, 3));
        if (at) {
            highlight = *at + 2;
        }
        lines.insert(lines.end(), shown.begin(), shown.end());
    }
    draw_box(grid, model, "Search symbol (Enter subscribes)", lines, highlight, 64);
}

void draw_ticket(Grid& grid, const Model& model, const modal::Ticket& ticket) {
    // Puts brackets around the option in force: true for BUY gives "[BUY] SELL", false gives " BUY
    // [SELL]".
    auto choice = [](bool first, const char* a, const char* b) {
        return first ? fmt::format("[{}] {} ", a, b) : fmt::format(" {} [{}]", a, b);
    };
    // The first six lines must stay in the order of Ticket::Field, because the field's number is
    // used directly as the highlighted row. The last line shows the key hint until there is a
    // problem to report.
    std::vector<std::string> lines{
        fmt::format("Symbol        {}", ticket.symbol),
        fmt::format("Side          {}", choice(ticket.buy, "BUY", "SELL")),
        fmt::format("Quantity      {}", ticket.quantity),
        fmt::format("Type          {}", choice(ticket.limit, "LIMIT", "MARKET")),
        fmt::format("Limit price   {}", ticket.limit ? ticket.price : std::string("(market)")),
        fmt::format("Time in force {}", choice(!ticket.good_till_cancel, "DAY", "GTC")),
        "",
        ticket.problem.empty() ? "Enter sends, Esc closes, Left/Right/Space change"
                               : ticket.problem,
    };
    draw_box(grid, model, "Order ticket", lines, static_cast<std::size_t>(ticket.field), 52);
}

void draw_accounts(Grid& grid, const Model& model, const modal::Accounts& accounts) {
    std::vector<std::string> lines;
    const auto current = model.state.current_account_id();
    for (const Account& account : model.state.accounts()) {
        lines.push_back(
            fmt::format("{} ({}) {} {}{}", account.id, account.accountCode.value_or("?"),
                        account.paperMoney == true ? "Paper" : "Live",
                        account.currency.value_or(""), current == account.id ? "  *" : ""));
    }
    if (lines.empty()) {
        lines.emplace_back("No accounts");
    }
    auto [shown, at] = window(lines, accounts.cursor.selected, box_rows(model, 0));
    // Without accounts the list holds only its placeholder line, which must not look like
    // something to select.
    draw_box(grid, model, "Accounts (Enter switches)", shown,
             model.state.accounts().empty() ? std::nullopt : at, 60);
}

void draw_scrolled(Grid& grid, const Model& model, std::string_view title,
                   const std::vector<std::string>& lines, std::size_t top) {
    std::vector<std::string> shown;
    const std::size_t rows = box_rows(model, 0);
    // Limits the start so that the last page stays full: 50 lines in 20 rows start at 30 at the
    // latest. The comparison comes first because the unsigned subtraction would wrap for a text
    // shorter than the box.
    const std::size_t first = std::min(top, lines.size() > rows ? lines.size() - rows : 0);
    for (std::size_t i = first; i < lines.size() && shown.size() < rows; ++i) {
        shown.push_back(lines[i]);
    }
    draw_box(grid, model, title, shown, std::nullopt, 70);
}

void draw_status(Grid& grid, const Model& model, int row) {
    // A confirmation has no box of its own; its question takes the place of the key hints on this
    // row.
    if (const auto* confirm = std::get_if<modal::Confirm>(&model.modal)) {
        grid.fill(0, row, model.width, U' ', Style::Warning);
        grid.put(1, row, confirm->question, Style::Warning, model.width - 1);
        return;
    }
    grid.put(0, row,
             " Tab pane  / search  o order  c cancel  i details  a accounts  r reconnect  ? help  "
             "q quit",
             Style::Dim, model.width);
}

}  // namespace

// Uses the fewest decimals, from 2 to 5, that still show the value exactly, and 6 when none do.
// 185.25 stops at 2, as 18525 is whole; 1.23456 fails at 123.456, 1234.56 and 12345.6 and stops at
// 5.
std::string price_text(double value) {
    if (!std::isfinite(value)) {
        return fmt::format("{}", value);
    }
    for (int decimals = 2; decimals < 6; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        // Most decimal fractions are not exact in binary, so the scaled value only has to come
        // close to a whole number. The allowance grows with the value, as the rounding error does.
        if (std::fabs(std::round(value * scale) - value * scale) <
            1e-6 * std::max(1.0, std::fabs(value))) {
            return fmt::format("{:.{}f}", value, decimals);
        }
    }
    return fmt::format("{:.6f}", value);
}

std::string fit_number(const std::string& number, int width) {
    const auto fits = [&](const std::string& text) {
        // Counts bytes, which equals screen columns for the ASCII digits and signs of a number.
        return static_cast<int>(text.size()) <= width;
    };
    if (fits(number)) {
        return number;
    }
    const auto point = number.find('.');
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Only a text that is a number from its first to its last character may be rounded, and only
    // one with decimals to give up.
    if (point != std::string::npos && error == std::errc() &&
        end == number.data() + number.size() && std::isfinite(value)) {
        // Starts with one decimal fewer than the text has. "1234.5678" in 7 columns tries 3
        // decimals, "1234.568", which is 8 long, then 2, and "1234.57" fits.
        for (int decimals = static_cast<int>(number.size() - point) - 2; decimals >= 0;
             --decimals) {
            std::string rounded = fmt::format("{:.{}f}", value, decimals);
            if (fits(rounded)) {
                return rounded;
            }
        }
    }
    // Digits are not cut off, since 123456 shortened to "1234" would read as another amount; it
    // becomes "####" in 4 columns. A negative width gives an empty text.
    return std::string(static_cast<std::size_t>(std::max(width, 0)), '#');
}

Grid render(const Model& model) {
    Grid grid(model.width, model.height);
    const Layout layout = compute_layout(model.width, model.height);
    // Returns before any pane is drawn, so the pane code only runs with a layout that has room for
    // it.
    if (layout.too_small) {
        const std::string text = fmt::format("Terminal too small: {}x{}, needs {}x{}", model.width,
                                             model.height, kMinWidth, kMinHeight);
        grid.put(0, model.height / 2, text, Style::Warning, model.width);
        return grid;
    }
    draw_header(grid, model);
    draw_metrics(grid, model);
    draw_positions(grid, model);
    draw_orders(grid, model);
    draw_watchlist(grid, model);
    draw_log(grid, model);
    draw_status(grid, model, layout.status_row);
    // The dialog comes last to lie over the panes. With no dialog open none of these branches
    // match, nor do they for a confirmation, which draw_status has already shown.
    if (const auto* search = std::get_if<modal::Search>(&model.modal)) {
        draw_search(grid, model, *search);
    } else if (const auto* ticket = std::get_if<modal::Ticket>(&model.modal)) {
        draw_ticket(grid, model, *ticket);
    } else if (const auto* accounts = std::get_if<modal::Accounts>(&model.modal)) {
        draw_accounts(grid, model, *accounts);
    } else if (const auto* help = std::get_if<modal::Help>(&model.modal)) {
        draw_scrolled(grid, model, "Keys (Esc closes)", help_lines(model), help->top);
    } else if (const auto* details = std::get_if<modal::Details>(&model.modal)) {
        draw_scrolled(grid, model, "Instrument (Esc closes)", details->lines, details->top);
    }
    return grid;
}

}  // namespace quenda::tui
