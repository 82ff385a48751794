/*
 * Applies keys, broker events and command outcomes to the Model, and returns the commands to run
 * instead of running them. handle_key passes a key to the open modal or else to the focused pane,
 * where keys with no other use end up at the hotkeys. Commands other than Quit go through gate,
 * which either holds them in a Confirm modal or releases them and counts them in in_flight;
 * apply_outcome later counts them down and shows the result. Lists are reached through cursors
 * that clamp_cursor keeps in range.
 */
#include "model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <quenda/utf8.hpp>

#include "text.hpp"

namespace quenda::tui {
namespace {

// Tab walks the panes in this order, and apply_event uses it to reach each pane. The enum values
// themselves index the cursors and the layout's panes.
constexpr std::array<Pane, kPaneCount> kPaneOrder{Pane::Positions, Pane::Orders, Pane::Watchlist,
                                                  Pane::Log};

std::size_t index(Pane pane) {
    return static_cast<std::size_t>(pane);
}

ListCursor& cursor_of(Model& model, Pane pane) {
    return model.cursors[index(pane)];
}

// Works out the visible rows from the current screen size at each call, so a resize leaves no
// stale value behind. A screen that is too small gives 0 rows, raised to 1 so that the paging keys
// still move.
std::size_t rows_of(const Model& model, Pane pane) {
    return static_cast<std::size_t>(
        std::max(1, list_rows(compute_layout(model.width, model.height), pane)));
}

// Wants the bare character, so Alt+j is not 'j' and stays free for a hotkey. Shift needs no test
// because it is already part of the character.
bool is_char(const Key& key, char32_t c) {
    return key.code == Key::Code::Char && key.ch == c && !key.alt && !key.ctrl;
}

// The whole text must be one finite number: "1.5" and "1e3" pass, while "", "1.5x", " 1" and "+1"
// fail. from_chars also reads "inf" and "nan", which the isfinite test turns away.
std::optional<double> parse_number(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

/// Moves a list cursor for a navigation key; false when `key` is not one.
bool navigate(ListCursor& cursor, const Key& key, std::size_t size, std::size_t rows) {
    // An empty list uses 0 here, since size - 1 would wrap around in an unsigned type.
    const std::size_t last = size == 0 ? 0 : size - 1;
    switch (key.code) {
        case Key::Code::Up:
            cursor.selected = cursor.selected == 0 ? 0 : cursor.selected - 1;
            break;
        case Key::Code::Down:
            cursor.selected = std::min(last, cursor.selected + 1);
            break;
        case Key::Code::PageUp:
            // With 10 rows, selection 25 goes to 15 and 7 goes to 0. Comparing first keeps the
            // unsigned subtraction from wrapping.
            cursor.selected = cursor.selected > rows ? cursor.selected - rows : 0;
            break;
        case Key::Code::PageDown:
            cursor.selected = std::min(last, cursor.selected + rows);
            break;
        case Key::Code::Home:
            cursor.selected = 0;
            break;
        case Key::Code::End:
            cursor.selected = last;
            break;
        case Key::Code::Char:
            if (is_char(key, U'k')) {
                cursor.selected = cursor.selected == 0 ? 0 : cursor.selected - 1;
            } else if (is_char(key, U'j')) {
                cursor.selected = std::min(last, cursor.selected + 1);
            } else {
                // Lets screen_key go on and try the character as a command or a hotkey.
                return false;
            }
            break;
        default:
            return false;
    }
    // The cases above move only the selection; this scrolls the view after it.
    clamp_cursor(cursor, size, rows);
    return true;
}

std::string account_label(const AppState& state) {
    const auto& account = state.current_account();
    return account ? account->id : std::string("?");
}

/// Holds a trading command for confirmation on a live account; sends anything else at once.
std::vector<Command> gate(Model& model, Command command) {
    if (is_trading(command) && live_account(model.state)) {
        // The question has to be built before the command is moved into the modal on the next
        // line.
        const std::string question =
            fmt::format("{} on {} (LIVE)? y/N", describe(command), account_label(model.state));
        model.modal = modal::Confirm{question, std::move(command)};
        return {};
    }
    // A command counts as in flight only once it is released. One that is held here is counted by
    // confirm_key when the user agrees.
    ++model.in_flight;
    return {std::move(command)};
}

std::optional<Command> cancel_selected(Model& model) {
    if (model.focus != Pane::Orders) {
        add_log(model, LogLine::Kind::Error, "Select an order in Orders to cancel it");
        return std::nullopt;
    }
    const auto& orders = model.state.orders();
    const std::size_t at = model.cursors[index(Pane::Orders)].selected;
    // Also covers an empty list, where the cursor rests on 0.
    if (at >= orders.size()) {
        add_log(model, LogLine::Kind::Error, "No order to cancel");
        return std::nullopt;
    }
    const Order& order = orders[at];
    // DXtrade cancels an order chain; Interactive Brokers cancels by order id.
    const std::optional<std::string>& id = model.broker == BrokerType::DxTrade && order.orderChainId
                                               ? order.orderChainId
                                               : order.orderId;
    if (!id) {
        add_log(model, LogLine::Kind::Error, "The selected order has no id");
        return std::nullopt;
    }
    // The order's own account wins over the account in use; if neither is known, the text is
    // empty.
    std::string account = order.account.value_or(model.state.current_account_id().value_or(""));
    return command::CancelOrder{std::move(account), *id, order.instrument.value_or("?")};
}

// Stops at the first problem, so ticket_key has one message to show. The price text is read only
// for a limit order: a market order passes whatever was typed there, and its price stays unset.
tl::expected<OrderTicket, std::string> validate_ticket(const modal::Ticket& ticket) {
    if (ticket.symbol.empty()) {
        return tl::unexpected(std::string("Symbol is empty"));
    }
    const auto quantity = parse_number(ticket.quantity);
    if (!quantity || !(*quantity > 0)) {
        return tl::unexpected(std::string("Quantity must be a number above 0"));
    }
    std::optional<double> price;
    if (ticket.limit) {
        price = parse_number(ticket.price);
        if (!price || !(*price > 0)) {
            return tl::unexpected(std::string("Limit price must be a number above 0"));
        }
    }
    return OrderTicket{ticket.symbol, ticket.buy ? "BUY" : "SELL",
                       *quantity,     ticket.limit ? "LIMIT" : "MARKET",
                       price,         ticket.good_till_cancel ? "GTC" : "DAY"};
}

// Gives the text behind the focused field, or null for a field that is toggled instead of typed,
// so callers must test the result. The pointer leads into the ticket and dies with the modal.
std::string* ticket_text(modal::Ticket& ticket) {
    switch (ticket.field) {
        case modal::Ticket::Symbol:
            return &ticket.symbol;
        case modal::Ticket::Quantity:
            return &ticket.quantity;
        case modal::Ticket::Price:
            return &ticket.price;
        default:
            return nullptr;
    }
}

std::vector<Command> ticket_key(Model& model, modal::Ticket& ticket, const Key& key) {
    constexpr int count = modal::Ticket::FieldCount;
    switch (key.code) {
        case Key::Code::Escape:
            model.modal = std::monostate{};
            return {};
        case Key::Code::Tab:
        case Key::Code::Down:
            ticket.field = (ticket.field + 1) % count;
            return {};
        case Key::Code::BackTab:
        case Key::Code::Up:
            // Adding count first keeps the value from going negative: from field 0 this gives
            // count - 1, the last field.
            ticket.field = (ticket.field + count - 1) % count;
            return {};
        case Key::Code::Enter: {
            auto order = validate_ticket(ticket);
            if (!order) {
                ticket.problem = order.error();
                return {};
            }
            // The order is already a separate value, so the ticket can go. The reset must come
            // before gate, which may put a Confirm modal in the same place; ticket must not be
            // used after it.
            model.modal = std::monostate{};
            return gate(model, command::PlaceOrder{std::move(*order)});
        }
        case Key::Code::Backspace:
            if (std::string* text = ticket_text(ticket)) {
                pop_utf8(*text);
            }
            return {};
        default:
            break;
    }
    // Space counts as a toggle whichever field has the focus, and this branch returns, so a space
    // is never typed into a text field.
    const bool toggle =
        key.code == Key::Code::Left || key.code == Key::Code::Right || is_char(key, U' ');
    if (toggle) {
        switch (ticket.field) {
            case modal::Ticket::Side:
                ticket.buy = !ticket.buy;
                break;
            case modal::Ticket::Type:
                ticket.limit = !ticket.limit;
                break;
            case modal::Ticket::TimeInForce:
                ticket.good_till_cancel = !ticket.good_till_cancel;
                break;
            default:
                break;
        }
        return {};
    }
    std::string* text = ticket_text(ticket);
    // The size is in bytes and is tested before the append, so a multi-byte character can take the
    // text a little past 32. Typing also clears the message of the last failed Enter, while
    // Backspace and the toggles leave it on screen.
    if (text && key.code == Key::Code::Char && !key.alt && !key.ctrl && key.ch >= U' ' &&
        text->size() < 32) {
        append_utf8(*text, key.ch);
        ticket.problem.clear();
    }
    return {};
}

// Enter does one of two things: without results it sends the query, with results it subscribes to
// the selected one. Each edit of the query clears the results, so the next Enter searches again.
std::vector<Command> search_key(Model& model, modal::Search& search, const Key& key) {
    const std::size_t rows = 10;
    switch (key.code) {
        case Key::Code::Escape:
            model.modal = std::monostate{};
            return {};
        case Key::Code::Enter:
            // While an answer is due, Enter and typing are ignored. apply_outcome clears the flag,
            // for a failed search as well.
            if (search.waiting) {
                return {};
            }
            if (!search.results.empty()) {
                // The index is in range because navigate clamps the cursor to the results, and the
                // code that replaces or clears them sets it back to 0.
                const SymbolSuggest& chosen = search.results[search.cursor.selected];
                // Copied out before the modal is reset, because chosen refers into the results
                // that the reset destroys.
                const std::string symbol = chosen.name.value_or(chosen.id.value_or(""));
                model.modal = std::monostate{};
                if (symbol.empty()) {
                    add_log(model, LogLine::Kind::Error, "The chosen result has no symbol");
                    return {};
                }
                return gate(model, command::Subscribe{symbol});
            }
            if (search.query.empty()) {
                return {};
            }
            search.waiting = true;
            return gate(model, command::SearchSymbol{search.query});
        case Key::Code::Backspace:
            pop_utf8(search.query);
            search.results.clear();
            search.cursor = {};
            return {};
        case Key::Code::Up:
        case Key::Code::Down:
        case Key::Code::PageUp:
        case Key::Code::PageDown:
        case Key::Code::Home:
        case Key::Code::End:
            navigate(search.cursor, key, search.results.size(), rows);
            return {};
        case Key::Code::Char:
            if (!key.alt && !key.ctrl && key.ch >= U' ' && search.query.size() < 64 &&
                !search.waiting) {
                append_utf8(search.query, key.ch);
                search.results.clear();
                search.cursor = {};
            }
            return {};
        default:
            return {};
    }
}

std::vector<Command> accounts_key(Model& model, modal::Accounts& accounts, const Key& key) {
    const auto& list = model.state.accounts();
    // 'a' opens this list from the main screen and closes it here.
    if (key.code == Key::Code::Escape || is_char(key, U'q') || is_char(key, U'a')) {
        model.modal = std::monostate{};
        return {};
    }
    if (key.code == Key::Code::Enter) {
        model.modal = std::monostate{};
        if (accounts.cursor.selected >= list.size()) {
            return {};
        }
        const std::string& id = list[accounts.cursor.selected].id;
        // When no account is in use the optional is empty and compares unequal, so the switch goes
        // ahead.
        if (model.state.current_account_id() == id) {
            add_log(model, LogLine::Kind::Info,
                    fmt::format("{} is already the account in use", id));
            return {};
        }
        return gate(model, command::SwitchAccount{id});
    }
    navigate(accounts.cursor, key, list.size(), 10);
    return {};
}

std::vector<Command> scroll_key(Model& model, std::size_t& top, std::size_t size, const Key& key,
                                char32_t closer) {
    // closer is the character tied to the modal, '?' for the help and 'i' for the details, so
    // pressing it again closes the text.
    if (key.code == Key::Code::Escape || is_char(key, U'q') || is_char(key, closer)) {
        model.modal = std::monostate{};
        return {};
    }
    // Borrows navigate with a single visible row, which makes the selection and the top line the
    // same. With 30 lines, top runs from 0 to 29, so the last line can be scrolled up to the first
    // row.
    ListCursor cursor{top, top};
    if (navigate(cursor, key, size, 1)) {
        top = cursor.selected;
    }
    return {};
}

std::vector<Command> confirm_key(Model& model, modal::Confirm& confirm, const Key& key) {
    // confirm lives inside model.modal, so the command is moved out before the reset destroys it.
    Command pending = std::move(confirm.pending);
    const std::string question = std::move(confirm.question);
    model.modal = std::monostate{};
    // Only y or Y sends. Any other key that arrives here, Enter included, drops the command and
    // logs that it was not sent.
    if (is_char(key, U'y') || is_char(key, U'Y')) {
        ++model.in_flight;
        return {std::move(pending)};
    }
    add_log(model, LogLine::Kind::Info, fmt::format("Not sent: {}", describe(pending)));
    return {};
}

std::vector<Command> modal_key(Model& model, const Key& key) {
    if (auto* search = std::get_if<modal::Search>(&model.modal)) {
        return search_key(model, *search, key);
    }
    if (auto* ticket = std::get_if<modal::Ticket>(&model.modal)) {
        return ticket_key(model, *ticket, key);
    }
    if (auto* confirm = std::get_if<modal::Confirm>(&model.modal)) {
        return confirm_key(model, *confirm, key);
    }
    if (auto* accounts = std::get_if<modal::Accounts>(&model.modal)) {
        return accounts_key(model, *accounts, key);
    }
    if (auto* help = std::get_if<modal::Help>(&model.modal)) {
        // The length is taken from the text itself because it grows with the number of configured
        // hotkeys.
        return scroll_key(model, help->top, help_lines(model).size(), key, U'?');
    }
    // Whatever is left must be Details, as handle_key has ruled out the empty modal. A new modal
    // type needs its own test above, or std::get throws here.
    auto& details = std::get<modal::Details>(model.modal);
    return scroll_key(model, details.top, details.lines.size(), key, U'i');
}

void move_focus(Model& model, bool forward) {
    const auto at =
        std::find(kPaneOrder.begin(), kPaneOrder.end(), model.focus) - kPaneOrder.begin();
    // Going back adds 3 instead of taking 1: from Positions, index 0, that gives 3 % 4 = 3, the
    // Log.
    const auto next =
        forward ? (at + 1) % static_cast<long>(kPaneCount)
                : (at + static_cast<long>(kPaneCount) - 1) % static_cast<long>(kPaneCount);
    model.focus = kPaneOrder[static_cast<std::size_t>(next)];
}

// Reached only when screen_key has found no other use for the key. The match compares the whole
// Key, so 'x' and Alt+x are separate bindings.
std::vector<Command> hotkey_key(Model& model, const Key& key) {
    const auto hotkey = std::find_if(model.hotkeys.begin(), model.hotkeys.end(),
                                     [&](const Hotkey& bound) { return bound.key == key; });
    if (hotkey == model.hotkeys.end()) {
        return {};
    }
    const auto symbol = selected_symbol(model);
    if (!symbol) {
        add_log(model, LogLine::Kind::Error,
                fmt::format("{}: select a row with a symbol first, nothing sent", hotkey->chord));
        return {};
    }
    // A plan that is refused is logged with its reason and nothing is sent; one that succeeds
    // still has to pass gate.
    auto planned = plan_hotkey(*hotkey, *symbol, model.state, model.broker);
    if (!planned) {
        add_log(model, LogLine::Kind::Error, planned.error());
        return {};
    }
    return gate(model, std::move(*planned));
}

std::vector<Command> screen_key(Model& model, const Key& key) {
    if (key.code == Key::Code::Tab || key.code == Key::Code::BackTab) {
        move_focus(model, key.code == Key::Code::Tab);
        return {};
    }
    ListCursor& cursor = cursor_of(model, model.focus);
    // Navigation comes first, so j, k and the arrows move the focused list before anything else
    // can claim them.
    if (navigate(cursor, key, pane_size(model, model.focus), rows_of(model, model.focus))) {
        if (model.focus == Pane::Log) {
            // Resting on the newest line switches following on, and any other line switches it
            // off. With 50 log lines, index 49 follows and 48 does not.
            model.log_follows = cursor.selected + 1 >= model.log.size();
        }
        return {};
    }
    if (key.code == Key::Code::Delete || is_char(key, U'c')) {
        if (auto cancel = cancel_selected(model)) {
            return gate(model, std::move(*cancel));
        }
        return {};
    }
    if (is_char(key, U'q')) {
        // Skips gate, so quitting is neither confirmed nor counted as in flight.
        return {command::Quit{}};
    }
    if (is_char(key, U'/')) {
        model.modal = modal::Search{};
        return {};
    }
    if (is_char(key, U'?')) {
        model.modal = modal::Help{};
        return {};
    }
    if (is_char(key, U'a')) {
        modal::Accounts accounts;
        const auto& list = model.state.accounts();
        const auto current = model.state.current_account_id();
        // Starts the list on the account in use; if none matches, the cursor keeps its default.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].id == current) {
                accounts.cursor.selected = i;
            }
        }
        model.modal = accounts;
        return {};
    }
    if (is_char(key, U'o')) {
        modal::Ticket ticket;
        ticket.symbol = selected_symbol(model).value_or("");
        // With a symbol filled in from the selected row, the quantity is the next thing to type.
        ticket.field = ticket.symbol.empty() ? modal::Ticket::Symbol : modal::Ticket::Quantity;
        model.modal = std::move(ticket);
        return {};
    }
    if (is_char(key, U'i')) {
        const auto symbol = selected_symbol(model);
        if (!symbol) {
            add_log(model, LogLine::Kind::Error, "Select a row with a symbol for its details");
            return {};
        }
        // The answer comes back through apply_outcome, which opens the Details modal.
        return gate(model, command::InstrumentInfo{*symbol});
    }
    if (is_char(key, U'r')) {
        if (model.stream != StreamState::Ended) {
            add_log(model, LogLine::Kind::Info,
                    model.stream == StreamState::Live ? "The stream is live; nothing to reconnect"
                                                      : "Reconnecting already");
            return {};
        }
        // Set before the command goes out, so that a second 'r' stops at the test above instead of
        // sending another reconnect. apply_outcome then sets Live or Ended.
        model.stream = StreamState::Reconnecting;
        add_log(model, LogLine::Kind::Info, "Reconnecting...");
        return gate(model, command::Reconnect{});
    }
    return hotkey_key(model, key);
}

std::string order_type_short(const std::string& type) {
    if (type == "LIMIT") {
        return "LMT";
    }
    if (type == "MARKET") {
        return "MKT";
    }
    return type;
}

// The branches use if constexpr because members such as order_id exist only in some command types.
// An empty result tells apply_outcome to log nothing, as for a search or an instrument request,
// whose answers appear in a modal.
std::string success_text(const Command& command, const std::string& answer) {
    const std::string suffix = answer.empty() ? std::string() : fmt::format(": {}", answer);
    return std::visit(
        [&](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::PlaceOrder>) {
                return fmt::format("Order sent: {}{}", describe(command), suffix);
            } else if constexpr (std::is_same_v<C, command::CancelOrder>) {
                return fmt::format("Cancel sent for order {}{}", c.order_id, suffix);
            } else if constexpr (std::is_same_v<C, command::ClosePosition>) {
                return fmt::format("Close sent for {}{}", c.symbol, suffix);
            } else if constexpr (std::is_same_v<C, command::Subscribe>) {
                return fmt::format("Subscribed to {}", c.symbol);
            } else if constexpr (std::is_same_v<C, command::SwitchAccount>) {
                return fmt::format("Account switch to {} sent", c.account_id);
            } else if constexpr (std::is_same_v<C, command::Reconnect>) {
                return "Reconnected";
            } else {
                return std::string();
            }
        },
        command);
}

std::string failure_prefix(const Command& command) {
    return std::visit(
        [&](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            // Only types that describe handles in a branch of its own may call it here. For the
            // others describe falls back to this function, and the two would call each other
            // without end.
            if constexpr (std::is_same_v<C, command::PlaceOrder> ||
                          std::is_same_v<C, command::ClosePosition>) {
                return fmt::format("{} failed", describe(command));
            } else if constexpr (std::is_same_v<C, command::CancelOrder>) {
                return fmt::format("Cancel of order {} failed", c.order_id);
            } else if constexpr (std::is_same_v<C, command::SearchSymbol>) {
                return fmt::format("Search for \"{}\" failed", c.query);
            } else if constexpr (std::is_same_v<C, command::Subscribe>) {
                return fmt::format("Subscribe to {} failed", c.symbol);
            } else if constexpr (std::is_same_v<C, command::InstrumentInfo>) {
                return fmt::format("Details of {} failed", c.symbol);
            } else if constexpr (std::is_same_v<C, command::SwitchAccount>) {
                return fmt::format("Switch to account {} failed", c.account_id);
            } else if constexpr (std::is_same_v<C, command::Reconnect>) {
                return "Reconnect failed";
            } else {
                return "Failed";
            }
        },
        command);
}

std::string optional_text(const OptionalText& text) {
    return text.value_or("-");
}

template <typename T>
std::string optional_number(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : std::string("-");
}

// Each fixed line is present for any instrument, with "-" for a missing value, except that a
// missing subtype is left blank. The additional fields follow under their own names, without
// padding.
std::vector<std::string> instrument_lines(const Instrument& instrument) {
    std::vector<std::string> lines{
        fmt::format("Symbol:          {}", optional_text(instrument.symbol)),
        fmt::format("Id:              {}", optional_text(instrument.id)),
        fmt::format("Description:     {}", optional_text(instrument.description)),
        fmt::format("Type:            {} {}", optional_text(instrument.type),
                    instrument.subtype.value_or("")),
        fmt::format("Currency:        {}", optional_text(instrument.currency)),
        fmt::format("Price decimals:  {}", optional_number(instrument.precision)),
        fmt::format("Price increment: {}", optional_number(instrument.priceIncrement)),
        fmt::format("Lot size:        {}", optional_number(instrument.lotSize)),
        fmt::format("Multiplier:      {}", optional_number(instrument.multiplier)),
        fmt::format("Open:            {}",
                    instrument.open ? (*instrument.open ? "yes" : "no") : "-"),
        fmt::format("Trading hours:   {}", optional_text(instrument.tradingHours)),
    };
    if (instrument.additionalFields) {
        for (const auto& [name, value] : *instrument.additionalFields) {
            lines.push_back(fmt::format("{}: {}", name, value));
        }
    }
    return lines;
}

}  // namespace

// These are the characters that navigate and screen_key take before hotkey_key is tried, so the
// list must change together with them. Keys such as Tab or Delete need no entry, since parse_chord
// cannot produce them.
std::vector<Key> reserved_keys() {
    std::vector<Key> keys;
    for (const char32_t c : std::u32string_view(U"jkq/?ioacr")) {
        keys.push_back(Key::character(c));
    }
    return keys;
}

void add_log(Model& model, LogLine::Kind kind, std::string text) {
    ListCursor& cursor = cursor_of(model, Pane::Log);
    if (model.log.size() >= kLogCapacity) {
        model.log.pop_front();
        // Removing the first line moves the others down by one index, so selected and top go down
        // too and stay on the same lines. At 0 the line itself is gone, and the cursor stays on
        // the new oldest one.
        if (cursor.selected > 0) {
            --cursor.selected;
        }
        if (cursor.top > 0) {
            --cursor.top;
        }
    }
    model.log.push_back(LogLine{kind, std::move(text)});
    // Without following, the selection stays where the user left it while new lines arrive below.
    if (model.log_follows) {
        cursor.selected = model.log.size() - 1;
    }
    clamp_cursor(cursor, model.log.size(), rows_of(model, Pane::Log));
}

std::vector<Command> handle_key(Model& model, const Key& key) {
    // Tested before the modal, so Ctrl+C quits from any of them. A command waiting in a Confirm
    // modal is not returned in that case.
    if (key.code == Key::Code::Interrupt) {
        return {command::Quit{}};
    }
    if (!std::holds_alternative<std::monostate>(model.modal)) {
        return modal_key(model, key);
    }
    return screen_key(model, key);
}

void apply_event(Model& model, BrokerEvent event, std::int64_t now_ms) {
    // Ticks return before the timestamp is set, so last_event_ms does not move on them.
    if (std::holds_alternative<event::Tick>(event)) {
        return;
    }
    // Has to run before the event is moved into the state, because switched points into it.
    if (const auto* switched = std::get_if<event::AccountSwitched>(&event)) {
        add_log(model, LogLine::Kind::Info, fmt::format("Account in use: {}", switched->accountId));
    }
    model.state.apply(std::move(event));
    model.last_event_ms = now_ms;
    // The event may have shortened the lists, so each cursor is brought back into range here.
    for (const Pane pane : kPaneOrder) {
        clamp_cursor(cursor_of(model, pane), pane_size(model, pane), rows_of(model, pane));
    }
}

void apply_outcome(Model& model, Outcome outcome) {
    // Pairs with the increment in gate or confirm_key. The test keeps the count from going below
    // zero.
    if (model.in_flight > 0) {
        --model.in_flight;
    }
    const bool reconnect = std::holds_alternative<command::Reconnect>(outcome.command);
    if (reconnect) {
        // A failed reconnect returns to Ended, the one state in which 'r' tries again.
        model.stream = outcome.error ? StreamState::Ended : StreamState::Live;
    }
    // Suggestions are kept only while a search is open; after Escape they are dropped. This runs
    // before the error return below, so a failed search also stops waiting.
    if (auto* search = std::get_if<modal::Search>(&model.modal);
        search && std::holds_alternative<command::SearchSymbol>(outcome.command)) {
        search->waiting = false;
        search->results = std::move(outcome.suggestions);
        search->cursor = {};
        if (search->results.empty() && !outcome.error) {
            add_log(model, LogLine::Kind::Info,
                    fmt::format("No symbol matches \"{}\"", search->query));
        }
    }
    if (outcome.error) {
        add_log(model, LogLine::Kind::Error,
                fmt::format("{}: {}", failure_prefix(outcome.command), outcome.error->display()));
        return;
    }
    // A symbol joins the watchlist only after its subscription succeeded, and a repeated one adds
    // no second row.
    if (const auto* subscribe = std::get_if<command::Subscribe>(&outcome.command)) {
        if (std::find(model.watchlist.begin(), model.watchlist.end(), subscribe->symbol) ==
            model.watchlist.end()) {
            model.watchlist.push_back(subscribe->symbol);
        }
    }
    if (outcome.instrument) {
        model.modal = modal::Details{instrument_lines(*outcome.instrument), 0};
    }
    if (std::string text = success_text(outcome.command, outcome.text); !text.empty()) {
        add_log(model, LogLine::Kind::Info, std::move(text));
    }
}

std::size_t pane_size(const Model& model, Pane pane) {
    switch (pane) {
        case Pane::Positions:
            return model.state.positions().size();
        case Pane::Orders:
            return model.state.orders().size();
        case Pane::Watchlist:
            return model.watchlist.size();
        case Pane::Log:
            break;
    }
    return model.log.size();
}

std::string symbol_or_code(const Position& position) {
    if (position.symbol) {
        return position.symbol->str();
    }
    if (position.positionKey && position.positionKey->positionCode) {
        return position.positionKey->positionCode->str();
    }
    return "?";
}

// Follows the focus, so the same key acts on a position, an order or a watchlist row. The Log, an
// empty list and an order without an instrument give nullopt, which callers must handle before
// they build a command.
std::optional<std::string> selected_symbol(const Model& model) {
    const std::size_t at = model.cursors[index(model.focus)].selected;
    switch (model.focus) {
        case Pane::Positions:
            if (at < model.state.positions().size()) {
                return symbol_or_code(model.state.positions()[at]);
            }
            break;
        case Pane::Orders:
            if (at < model.state.orders().size()) {
                return model.state.orders()[at].instrument;
            }
            break;
        case Pane::Watchlist:
            if (at < model.watchlist.size()) {
                return model.watchlist[at];
            }
            break;
        case Pane::Log:
            break;
    }
    return std::nullopt;
}

// Leans towards asking: an account is not live only if its paperMoney flag is set to true. With
// the flag unset or no account known, gate still asks for confirmation.
bool live_account(const AppState& state) {
    const auto& account = state.current_account();
    return !(account && account->paperMoney == true);
}

std::string describe(const Command& command) {
    if (const auto* place = std::get_if<command::PlaceOrder>(&command)) {
        const OrderTicket& t = place->ticket;
        // The price brings its own leading space, so a market order leaves no gap: "BUY 2.5 ABC
        // LMT 1.5 DAY" against "SELL 2.5 ABC MKT DAY".
        const std::string price = t.price ? fmt::format(" {}", *t.price) : std::string();
        return fmt::format("{} {} {} {}{} {}", t.side, t.quantity, t.symbol,
                           order_type_short(t.order_type), price, t.time_in_force);
    }
    if (const auto* cancel = std::get_if<command::CancelOrder>(&command)) {
        return fmt::format("CANCEL order {} {}", cancel->order_id, cancel->symbol);
    }
    if (const auto* close = std::get_if<command::ClosePosition>(&command)) {
        return fmt::format("CLOSE {} position {}", close->symbol, close->position_code);
    }
    return failure_prefix(command);
}

void clamp_cursor(ListCursor& cursor, std::size_t size, std::size_t rows) {
    if (size == 0) {
        cursor = {};
        return;
    }
    cursor.selected = std::min(cursor.selected, size - 1);
    // With 0 rows, the branch below would set top one past the selection.
    rows = std::max<std::size_t>(rows, 1);
    if (cursor.selected < cursor.top) {
        cursor.top = cursor.selected;
    } else if (cursor.selected >= cursor.top + rows) {
        // Scrolls just far enough to make the selection the last visible row: with 5 rows, top 3
        // and selection 12, top becomes 8 and rows 8 to 12 show.
        cursor.top = cursor.selected + 1 - rows;
    }
    // Avoids blank rows after a list has shrunk. With 6 entries, 5 rows and the selection at 5, a
    // top of 5 is pulled back to 1.
    cursor.top = std::min(cursor.top, size > rows ? size - rows : 0);
}

std::vector<std::string> help_lines(const Model& model) {
    // Fixed text that has to be kept in step with the keys in screen_key and navigate.
    std::vector<std::string> lines{
        "Tab / Shift+Tab   next / previous pane",
        "Up Down j k       move the selection",
        "PgUp PgDn         a page up / down",
        "Home End          first / last row",
        "/                 search a symbol, Enter subscribes",
        "i                 instrument details",
        "o                 order ticket",
        "c / Delete        cancel the selected order",
        "a                 accounts, Enter switches",
        "r                 reconnect after the stream ended",
        "?                 this help",
        "q / Ctrl+C        quit",
        "",
        "Hotkeys (on the selected row's symbol):",
    };
    if (model.hotkeys.empty()) {
        lines.emplace_back("  none configured");
    }
    for (const Hotkey& hotkey : model.hotkeys) {
        std::string detail = hotkey.action_name;
        if (hotkey.quantity) {
            detail += fmt::format(" qty {}", *hotkey.quantity);
        }
        // An offset of 0 is treated as no offset and is not shown.
        if (hotkey.price_offset != 0) {
            detail += fmt::format(" offset {}", hotkey.price_offset);
        }
        lines.push_back(fmt::format("  {:<16}{}", hotkey.chord, detail));
    }
    return lines;
}

}  // namespace quenda::tui
