#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "hotkeys.hpp"
#include "keys.hpp"
#include "layout.hpp"
#include "quenda/config.hpp"
#include "quenda/state.hpp"
#include "quenda/types.hpp"

namespace quenda::tui {

/// A list's selected entry and the first entry shown.
struct ListCursor {
    std::size_t selected = 0;
    std::size_t top = 0;
};

struct LogLine {
    enum class Kind { Info, Error, Debug };
    Kind kind = Kind::Info;
    std::string text;
};

enum class StreamState { Live, Ended, Reconnecting };

namespace modal {

struct Search {
    std::string query;
    std::vector<SymbolSuggest> results;
    ListCursor cursor;
    bool waiting = false;
};
struct Ticket {
    enum Field { Symbol, Side, Quantity, Type, Price, TimeInForce, FieldCount };
    std::string symbol;
    bool buy = true;
    std::string quantity;
    bool limit = true;
    std::string price;
    bool good_till_cancel = false;
    int field = Quantity;
    std::string problem;  ///< why the last Enter sent nothing
};
struct Confirm {
    std::string question;
    Command pending;
};
struct Accounts {
    ListCursor cursor;
};
struct Help {
    std::size_t top = 0;
};
struct Details {
    std::vector<std::string> lines;
    std::size_t top = 0;
};

}  // namespace modal

using Modal = std::variant<std::monostate, modal::Search, modal::Ticket, modal::Confirm,
                           modal::Accounts, modal::Help, modal::Details>;

/// Everything the screen shows: the broker state and the front end's own state.
struct Model {
    AppState state;
    BrokerType broker = BrokerType::DxTrade;
    std::string target;  ///< the configured address, for the header
    std::vector<Hotkey> hotkeys;

    Pane focus = Pane::Positions;
    std::array<ListCursor, kPaneCount> cursors{};
    std::vector<std::string> watchlist;
    std::deque<LogLine> log;
    bool log_follows = true;
    Modal modal;

    StreamState stream = StreamState::Live;
    std::optional<std::int64_t> last_event_ms;  ///< steady clock, milliseconds
    std::int64_t now_ms = 0;
    std::size_t in_flight = 0;
    int width = 80;
    int height = 24;
};

/// Log lines kept; older ones are dropped first.
constexpr std::size_t kLogCapacity = 2000;

/// The front end's own keys, which configured hotkeys may not take.
std::vector<Key> reserved_keys();

/// Appends a Log line, dropping the oldest past `kLogCapacity`.
void add_log(Model& model, LogLine::Kind kind, std::string text);

/// Applies a key press; returns the broker operations to run. Trading commands on a live account
/// are held in a confirmation first.
std::vector<Command> handle_key(Model& model, const Key& key);

/// Applies one broker event from the stream.
void apply_event(Model& model, BrokerEvent event, std::int64_t now_ms);

/// The answer of one finished broker operation, as the worker hands it back.
struct Outcome {
    Command command;
    std::optional<Error> error;
    std::string text;  ///< what the operation answered (order id, confirmation)
    std::vector<SymbolSuggest> suggestions;
    std::optional<Instrument> instrument;
};

/// Applies a finished operation: a Log line, search results, instrument details, a new
/// Watchlist entry.
void apply_outcome(Model& model, Outcome outcome);

/// Number of entries listed in `pane`.
std::size_t pane_size(const Model& model, Pane pane);

/// A position's symbol, else its position code, else "?".
std::string symbol_or_code(const Position& position);

/// The symbol of the selected row of the focused pane, when it has one.
std::optional<std::string> selected_symbol(const Model& model);

/// True unless the current account is known to be a paper account.
bool live_account(const AppState& state);

/// One-line description of a trading command, e.g. "SELL 2 AAPL LMT 185.25 DAY".
std::string describe(const Command& command);

/// Keeps `cursor` within `size` entries and its selection within `rows` visible rows.
void clamp_cursor(ListCursor& cursor, std::size_t size, std::size_t rows);

/// The help text, one line per key, the configured hotkeys included.
std::vector<std::string> help_lines(const Model& model);

}  // namespace quenda::tui
