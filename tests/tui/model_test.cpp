/*
 * Drives the front end's Model without a terminal or a broker. Keys go in through handle_key,
 * which changes the model and returns the commands to carry out; stream data goes in through
 * apply_event, and the results of commands through apply_outcome. No command is executed here, so
 * a test plays the broker's part by applying an Outcome itself. The checks then read the returned
 * commands and the shared model state: cursors, focus, the open modal, the log and the count of
 * commands in flight.
 */
#include "model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui_fixture.hpp"

namespace quenda::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace quenda::tui::fixture;

// Sends the keys in order and joins the commands they return, so an expected list covers the whole
// sequence and not just its last key.
std::vector<Command> press(Model& model, std::initializer_list<Key> keys) {
    std::vector<Command> all;
    for (const Key& key : keys) {
        for (Command& command : handle_key(model, key)) {
            all.push_back(std::move(command));
        }
    }
    return all;
}

// Does the same as press for plain characters. Where they end up depends on the model: an open
// modal takes them as text, otherwise they act as commands or hotkeys.
std::vector<Command> type(Model& model, std::u32string_view text) {
    std::vector<Command> all;
    for (const char32_t c : text) {
        for (Command& command : handle_key(model, ch(c))) {
            all.push_back(std::move(command));
        }
    }
    return all;
}

// Symbols run from S0 to S(count - 1), so a row's index can be told from its name.
std::vector<Position> numbered_positions(int count) {
    std::vector<Position> positions;
    for (int i = 0; i < count; ++i) {
        positions.push_back(position("S" + std::to_string(i), 1, 1));
    }
    return positions;
}

TEST(Positions, NamedBySymbolElseCodeElseQuestionMark) {
    // Each copy drops one more identifier than the one before: first the symbol, then the code
    // inside the key, then the key itself. The last two differ in whether positionKey exists, and
    // both must fall through to the question mark.
    Position with_code = position("", 1, 1, "PC-7");
    with_code.symbol.reset();
    Position key_without_code = with_code;
    key_without_code.positionKey->positionCode.reset();
    Position bare = key_without_code;
    bare.positionKey.reset();
    const struct {
        Position position;
        std::string label;
    } cases[] = {
        {position("EURUSD", 1, 1, "PC-7"), "EURUSD"},
        {with_code, "PC-7"},
        {key_without_code, "?"},
        {bare, "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(symbol_or_code(c.position), c.label);
    }
}

TEST(Navigation, MovesWithinBoundsAndScrollsThePane) {
    Model model = model_with(true, numbered_positions(50), {}, {});
    // At 80x24 the Positions pane lists 3 rows.
    const struct {
        Key key;
        std::size_t selected;
        std::size_t top;
    } steps[] = {
        {special(Key::Code::Up), 0, 0},
        {ch(U'j'), 1, 0},
        {special(Key::Code::Down), 2, 0},
        {special(Key::Code::Down), 3, 1},
        {special(Key::Code::PageDown), 6, 4},
        {special(Key::Code::End), 49, 47},
        {special(Key::Code::Down), 49, 47},
        {special(Key::Code::PageUp), 46, 46},
        {ch(U'k'), 45, 45},
        {special(Key::Code::Home), 0, 0},
    };
    // The steps share one model, so each row depends on those before it. The pane scrolls just far
    // enough to show the selection: selecting row 3 with three rows visible moves top to 3 - 3 + 1
    // = 1. Going up, top changes once the selection passes it, so PageUp from 49 lands on 46 and
    // pulls top from 47 to 46. Moves past either end stop at the first or last row.
    for (const auto& step : steps) {
        EXPECT_THAT(handle_key(model, step.key), IsEmpty());
        const ListCursor& cursor = model.cursors[0];
        EXPECT_EQ(cursor.selected, step.selected) << chord_name(step.key);
        EXPECT_EQ(cursor.top, step.top) << chord_name(step.key);
    }
}

TEST(Navigation, TabCyclesThePanesBothWays) {
    Model model = model_with(true, {}, {}, {});
    std::vector<Pane> seen;
    // Four steps visit the other three panes and wrap round to Positions, from where one step back
    // must reach the Log.
    for (int i = 0; i < 4; ++i) {
        press(model, {special(Key::Code::Tab)});
        seen.push_back(model.focus);
    }
    EXPECT_THAT(seen, ElementsAre(Pane::Orders, Pane::Watchlist, Pane::Log, Pane::Positions));
    press(model, {special(Key::Code::BackTab)});
    EXPECT_EQ(model.focus, Pane::Log);
}

TEST(Navigation, ShrinkingListsKeepTheSelectionInside) {
    Model model = model_with(true, numbered_positions(10), {}, {});
    press(model, {special(Key::Code::End)});
    // The selection was on row 9 and only two rows remain, so it is clamped to index 1, and top
    // returns to 0 because both rows fit. The last argument is the event's time in milliseconds,
    // which the model records.
    apply_event(model, event::Positions{"P100", numbered_positions(2)}, 5);
    EXPECT_EQ(model.cursors[0].selected, 1U);
    EXPECT_EQ(model.cursors[0].top, 0U);
    EXPECT_EQ(model.last_event_ms, 5);
    apply_event(model, event::Tick{}, 9);
    EXPECT_EQ(model.last_event_ms, 5);  // a read time-out is no event
}

TEST(Hotkeys, PaperSendsAtOnceLiveAsksFirst) {
    // The first argument of model_with selects a paper (true) or live (false) account. The
    // selected first row supplies the symbol the hotkey acts on.
    Model paper = model_with(true, {position("AAPL", 5, 180, "C1")}, {},
                             {quote("AAPL", 185.1, 185.2, 185.15)});
    paper.hotkeys = bind_hotkeys(default_hotkeys(), reserved_keys()).hotkeys;
    EXPECT_THAT(press(paper, {ch(U'!')}), ElementsAre(Command{command::PlaceOrder{OrderTicket{
                                              "AAPL", "BUY", 1, "LIMIT", 185.2, "DAY"}}}));
    // The count goes up when the command is handed out; it comes down when its outcome is applied.
    EXPECT_EQ(paper.in_flight, 1U);

    Model live = model_with(false, {position("AAPL", 5, 180, "C1")}, {},
                            {quote("AAPL", 185.1, 185.2, 185.15)});
    live.hotkeys = paper.hotkeys;
    Key alt2 = ch(U'2');
    alt2.alt = true;
    // Alt+2 sells 2 at the bid less the offset, 185.1 - 0.05 = 185.05. On a live account the key
    // returns no command; the order waits in the Confirm modal until y releases it.
    EXPECT_THAT(press(live, {alt2}), IsEmpty());
    const auto* confirm = std::get_if<modal::Confirm>(&live.modal);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->question, "SELL 2 AAPL LMT 185.05 DAY on L200 (LIVE)? y/N");
    EXPECT_THAT(press(live, {ch(U'y')}), ElementsAre(Command{command::PlaceOrder{OrderTicket{
                                             "AAPL", "SELL", 2, "LIMIT", 185.05, "DAY"}}}));

    // Anything but y declines, with a Log line.
    EXPECT_THAT(press(live, {ch(U'X'), special(Key::Code::Enter)}), IsEmpty());
    // Shift+X opened a second question, to close the position, and Enter counted as a no: the
    // modal is gone and the log names what was not sent.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(live.modal));
    EXPECT_EQ(live.log.back().text, "Not sent: CLOSE AAPL position C1");
}

TEST(Hotkeys, RefusalsLandInTheLog) {
    // There is no quote in this model, so a limit order has nothing to take its price from.
    Model model = model_with(true, {position("AAPL", 5, 180)}, {}, {});
    model.hotkeys = bind_hotkeys(default_hotkeys(), reserved_keys()).hotkeys;
    EXPECT_THAT(press(model, {ch(U'!')}), IsEmpty());
    EXPECT_EQ(model.log.back().text, "Shift+! AAPL: no ask price yet, nothing sent");
    EXPECT_EQ(model.log.back().kind, LogLine::Kind::Error);
    press(model, {special(Key::Code::BackTab)});  // the Log has no symbols
    EXPECT_THAT(press(model, {ch(U'!')}), IsEmpty());
    // Without a symbol the message carries the key name alone, and a refusal must not raise the
    // count of commands in flight.
    EXPECT_EQ(model.log.back().text, "Shift+!: select a row with a symbol first, nothing sent");
    EXPECT_EQ(model.in_flight, 0U);
}

TEST(Cancel, UsesTheIdEachBrokerCancelsBy) {
    // The order has two identifiers, the id 17 and the code chain-17. DXtrade cancels by the code
    // and Interactive Brokers by the id, so mixing them up would name the wrong thing to the
    // broker.
    const auto orders = std::vector<Order>{order("17", "AAPL", "BUY", 1, 185.0, "chain-17")};
    Model dx = model_with(true, {}, orders, {});
    Model ib = model_with(true, {}, orders, {}, BrokerType::Ibkr);
    for (Model* model : {&dx, &ib}) {
        // Cancelling acts on the selected row of Orders, so that pane needs the focus first.
        press(*model, {special(Key::Code::Tab)});
    }
    EXPECT_THAT(press(dx, {special(Key::Code::Delete)}),
                ElementsAre(Command{command::CancelOrder{"P100", "chain-17", "AAPL"}}));
    EXPECT_THAT(press(ib, {ch(U'c')}),
                ElementsAre(Command{command::CancelOrder{"P100", "17", "AAPL"}}));

    Model live = model_with(false, {}, orders, {});
    press(live, {special(Key::Code::Tab)});
    // Cancelling on a live account asks first as well, just as placing an order does.
    EXPECT_THAT(press(live, {ch(U'c')}), IsEmpty());
    EXPECT_EQ(std::get<modal::Confirm>(live.modal).question,
              "CANCEL order chain-17 AAPL on L200 (LIVE)? y/N");
}

TEST(Cancel, OutsideOrdersSaysWhatToDo) {
    Model model = model_with(true, {}, {order("1", "X", "BUY", 1, 1.0)}, {});
    // The order exists, but the focus is still on Positions, so c has no order to act on.
    EXPECT_THAT(press(model, {ch(U'c')}), IsEmpty());
    EXPECT_EQ(model.log.back().text, "Select an order in Orders to cancel it");
}

TEST(Ticket, BuildsTheOrderAndExplainsWhatIsMissing) {
    Model model = model_with(true, {position("AAPL", 5, 180)}, {}, {});
    // The ticket takes its symbol from the selected row and starts in the Quantity field, which is
    // why digits can be typed at once.
    press(model, {ch(U'o')});
    ASSERT_TRUE(std::holds_alternative<modal::Ticket>(model.modal));
    // A refused Enter leaves the ticket open with the reason in problem, so the entries made so
    // far can be corrected.
    EXPECT_THAT(press(model, {special(Key::Code::Enter)}), IsEmpty());
    EXPECT_EQ(std::get<modal::Ticket>(model.modal).problem, "Quantity must be a number above 0");
    type(model, U"2");
    // Side: SELL; Type stays LIMIT; a price without a number is refused.
    press(model, {special(Key::Code::Up), special(Key::Code::Right)});
    // From Side, three steps down pass Quantity and Type and reach the limit price.
    press(model, {special(Key::Code::Down), special(Key::Code::Down), special(Key::Code::Down)});
    type(model, U"18x");
    press(model, {special(Key::Code::Enter)});
    EXPECT_EQ(std::get<modal::Ticket>(model.modal).problem, "Limit price must be a number above 0");
    // Removing the x leaves 18, and typing 5.5 after it makes 185.5. The focus stayed on the price
    // field through the refused Enter.
    press(model, {special(Key::Code::Backspace)});
    type(model, U"5.5");
    press(model, {special(Key::Code::Down)});
    press(model, {ch(U' ')});  // GTC
    EXPECT_THAT(press(model, {special(Key::Code::Enter)}),
                ElementsAre(Command{
                    command::PlaceOrder{OrderTicket{"AAPL", "SELL", 2, "LIMIT", 185.5, "GTC"}}}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(model.modal));
}

TEST(Ticket, MarketOrdersCarryNoPriceAndEscapeSendsNothing) {
    Model model = model_with(true, {position("AAPL", 5, 180)}, {}, {});
    press(model, {ch(U'o')});
    type(model, U"3");
    // Down goes from Quantity to Type, where a space picks the next choice. With MARKET the price
    // field is not required, and the order carries nullopt in its place.
    press(model, {special(Key::Code::Down), ch(U' ')});  // MARKET
    EXPECT_THAT(press(model, {special(Key::Code::Enter)}),
                ElementsAre(Command{command::PlaceOrder{
                    OrderTicket{"AAPL", "BUY", 3, "MARKET", std::nullopt, "DAY"}}}));
    press(model, {ch(U'o')});
    // Escape closes the ticket without returning a command, whatever was filled in.
    EXPECT_THAT(press(model, {special(Key::Code::Escape)}), IsEmpty());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(model.modal));
}

TEST(Search, SearchesThenSubscribesTheChosenResult) {
    Model model = model_with(true, {}, {}, {});
    press(model, {ch(U'/')});
    EXPECT_THAT(type(model, U"EUR"), IsEmpty());  // letters are the query, not commands
    EXPECT_THAT(press(model, {special(Key::Code::Enter)}),
                ElementsAre(Command{command::SearchSymbol{"EUR"}}));
    // A second Enter before the results arrive must not send the same search again.
    EXPECT_THAT(press(model, {special(Key::Code::Enter)}), IsEmpty());  // still waiting
    SymbolSuggest first{"1", "EUR/USD", "Euro", "FX"};
    SymbolSuggest second{"2", "EUR/GBP", "Euro Pound", "FX"};
    // Applying the results by hand stands in for the broker's answer; from here on Down and Enter
    // choose among them instead of starting a search.
    apply_outcome(
        model,
        Outcome{command::SearchSymbol{"EUR"}, std::nullopt, {}, {first, second}, std::nullopt});
    EXPECT_THAT(press(model, {special(Key::Code::Down), special(Key::Code::Enter)}),
                ElementsAre(Command{command::Subscribe{"EUR/GBP"}}));
    apply_outcome(model,
                  Outcome{command::Subscribe{"EUR/GBP"}, std::nullopt, {}, {}, std::nullopt});
    // The same subscription is confirmed twice, and the watchlist must still hold the symbol once.
    apply_outcome(model,
                  Outcome{command::Subscribe{"EUR/GBP"}, std::nullopt, {}, {}, std::nullopt});
    EXPECT_THAT(model.watchlist, ElementsAre("EUR/GBP"));
    EXPECT_EQ(model.log.back().text, "Subscribed to EUR/GBP");
    // Three outcomes were applied for two commands sent, so this also shows that the count stops
    // at 0 instead of wrapping below it.
    EXPECT_EQ(model.in_flight, 0U);
}

TEST(Outcomes, FailuresShowTheErrorsDisplayText) {
    Model model = model_with(true, {}, {}, {});
    // One command serves both the failing and the successful case, so the same description of the
    // order appears in both log lines.
    const Command place{command::PlaceOrder{OrderTicket{"AAPL", "BUY", 1, "LIMIT", 1.5, "DAY"}}};
    const struct {
        Command command;
        Error error;
        const char* line;
    } cases[] = {
        {place, Error::http_status(400, "https://dx/api/orders/single", "rejected"),
         "BUY 1 AAPL LMT 1.5 DAY failed: HTTP error: HTTP 400 from https://dx/api/orders/single: "
         "rejected"},
        {command::SwitchAccount{"P300"}, Error::http("Account switch refused"),
         "Switch to account P300 failed: HTTP error: Account switch refused"},
        {command::SearchSymbol{"X"}, Error::io("timed out", true),
         "Search for \"X\" failed: IO error: timed out"},
    };
    // A log line is made of the command's description, the word failed and the error's display
    // text, and it is marked as an error.
    for (const auto& c : cases) {
        apply_outcome(model, Outcome{c.command, c.error, {}, {}, std::nullopt});
        EXPECT_EQ(model.log.back().text, c.line);
        EXPECT_EQ(model.log.back().kind, LogLine::Kind::Error);
    }
    // On success the text in the outcome, here 42, is appended after the description.
    apply_outcome(model, Outcome{place, std::nullopt, "42", {}, std::nullopt});
    EXPECT_EQ(model.log.back().text, "Order sent: BUY 1 AAPL LMT 1.5 DAY: 42");
}

TEST(Reconnect, OnlyAfterTheStreamEnded) {
    Model model = model_with(true, {}, {}, {});
    // While the stream has not ended, r does nothing, so a working connection is not restarted by
    // accident.
    EXPECT_THAT(press(model, {ch(U'r')}), IsEmpty());
    model.stream = StreamState::Ended;
    EXPECT_THAT(press(model, {ch(U'r')}), ElementsAre(Command{command::Reconnect{}}));
    // The state changes as soon as the command is returned, before any outcome, and this is what
    // makes a second r harmless.
    EXPECT_EQ(model.stream, StreamState::Reconnecting);
    EXPECT_THAT(press(model, {ch(U'r')}), IsEmpty());
    apply_outcome(model, Outcome{command::Reconnect{}, Error::io("refused"), {}, {}, std::nullopt});
    // A failed attempt goes back to Ended, the state in which r is accepted, so the user can try
    // again.
    EXPECT_EQ(model.stream, StreamState::Ended);
}

TEST(Accounts, SwitchesToAnotherAccountOnly) {
    Model model = model_with(true, {}, {}, {});
    press(model, {ch(U'a')});
    EXPECT_THAT(press(model, {special(Key::Code::Enter)}), IsEmpty());  // the current one
    press(model, {ch(U'a')});
    // The list opens on the current account, P100, so one step down reaches P300.
    EXPECT_THAT(press(model, {special(Key::Code::Down), special(Key::Code::Enter)}),
                ElementsAre(Command{command::SwitchAccount{"P300"}}));
}

TEST(Keys, QuitAndInterruptAlwaysQuit) {
    Model model = model_with(true, {}, {}, {});
    EXPECT_THAT(press(model, {ch(U'q')}), ElementsAre(Command{command::Quit{}}));
    press(model, {ch(U'/')});
    EXPECT_THAT(press(model, {ch(U'q')}), IsEmpty());  // typed into the search
    // Interrupt gets through while the search is open, where q is just a letter of the query;
    // without it, a modal would have to be closed before quitting.
    EXPECT_THAT(press(model, {special(Key::Code::Interrupt)}),
                ElementsAre(Command{command::Quit{}}));
}

TEST(Log, KeepsTheNewestLinesAndFollowsThem) {
    Model model;
    // The texts count from 0, so with five lines too many 0 to 4 are dropped and the front must be
    // 5.
    for (std::size_t i = 0; i < kLogCapacity + 5; ++i) {
        add_log(model, LogLine::Kind::Info, std::to_string(i));
    }
    EXPECT_EQ(model.log.size(), kLogCapacity);
    EXPECT_EQ(model.log.front().text, "5");
    // Index 3 is the Log's cursor, in the order Tab visits the panes starting from Positions. It
    // stays on the newest line as lines are added.
    EXPECT_EQ(model.cursors[3].selected, kLogCapacity - 1);
}

TEST(Help, ListsEveryKeyAndTheConfiguredHotkeys) {
    Model model;
    model.hotkeys = bind_hotkeys(default_hotkeys(), reserved_keys()).hotkeys;
    const auto lines = help_lines(model);
    // Contains compares whole lines, so the column spacing counts too. A zero offset and an absent
    // quantity are left out of the text, as the limit_buy and close_position lines show.
    for (const char* expected :
         {"  Shift+!         limit_buy qty 1", "  Alt+1           limit_sell qty 1 offset 0.05",
          "  Shift+X         close_position"}) {
        EXPECT_THAT(lines, ::testing::Contains(std::string(expected)));
    }
}

}  // namespace
}  // namespace quenda::tui
