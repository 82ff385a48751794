/*
 * Feeds sequences of broker events to the application state and checks what they leave behind.
 * Position and order lists for a named account wait in pending maps until an accounts event
 * chooses the current account; after that, lists for another account are dropped, while metrics
 * for another account go to a cache. Small builders fill only the fields a test depends on, and
 * tests that expect no change copy the state first and compare every part of it. Instrument
 * lookups are also checked against a plain linear search, and the diagnostic lines against exact
 * text.
 */
#include "quenda/state.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Account account(std::string id, std::optional<std::string> code = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.accountCode = std::move(code);
    return a;
}

Order order(std::string id) {
    Order o;
    o.orderId = std::move(id);
    return o;
}

Position position(OptionalText symbol, OptionalText instrument_id = std::nullopt) {
    Position p;
    p.symbol = std::move(symbol);
    // The key is set only when an id is given. A position without it offers the symbol fill
    // nothing to match.
    if (instrument_id) {
        p.positionKey = PositionKey{instrument_id, std::nullopt};
    }
    return p;
}

// The symbol may be absent, and the instrument list treats an absent symbol as a value of its own,
// equal to another absent one.
Instrument instrument(OptionalText id, OptionalText symbol,
                      OptionalText description = std::nullopt) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    i.description = std::move(description);
    return i;
}

AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

ShortLocateRequest locate(std::string id, ShortLocateStatus status) {
    ShortLocateRequest r;
    r.id = std::move(id);
    r.symbol = "XYZ";
    r.status = status;
    return r;
}

// The current account is built from its own argument and not looked up among the ids, so a test
// that wants the two to agree must pass a matching id. The ids are taken by value because the loop
// moves them out.
event::Accounts accounts_event(std::optional<std::string> current,
                               std::vector<std::string> ids = {"A", "B"}) {
    event::Accounts e;
    for (auto& id : ids) {
        e.accounts.push_back(account(std::move(id)));
    }
    if (current) {
        e.current = account(*current);
    }
    return e;
}

std::vector<std::optional<std::string>> order_ids(const std::vector<Order>& orders) {
    std::vector<std::optional<std::string>> ids;
    for (const Order& o : orders) {
        ids.push_back(o.orderId);
    }
    return ids;
}

std::vector<OptionalText> symbols(const std::vector<Position>& positions) {
    std::vector<OptionalText> result;
    for (const Position& p : positions) {
        result.push_back(p.symbol);
    }
    return result;
}

// Copies the entries in iteration order, so comparing the result with a vector checks their places
// as well as their contents.
std::vector<Instrument> listed(const InstrumentList& instruments) {
    return {instruments.begin(), instruments.end()};
}

// Compares part by part without stopping at the first difference, so a failure shows each part
// that changed. An accessor added to the state has to be added here too, or the tests that expect
// no change will not notice it.
void expect_same_state(const AppState& a, const AppState& b) {
    EXPECT_EQ(a.metrics(), b.metrics());
    EXPECT_EQ(a.accounts(), b.accounts());
    EXPECT_EQ(a.positions(), b.positions());
    EXPECT_EQ(a.orders(), b.orders());
    EXPECT_EQ(a.instruments(), b.instruments());
    EXPECT_EQ(a.status(), b.status());
    EXPECT_EQ(a.short_locate_destinations(), b.short_locate_destinations());
    EXPECT_EQ(a.short_locates(), b.short_locates());
    EXPECT_EQ(a.current_account(), b.current_account());
    EXPECT_EQ(a.quotes(), b.quotes());
    EXPECT_EQ(a.metrics_cache(), b.metrics_cache());
    EXPECT_EQ(a.pending_positions(), b.pending_positions());
    EXPECT_EQ(a.pending_orders(), b.pending_orders());
}

// A state whose current account is A, with one position, one order and cached metrics.
class StateWithAccountA : public ::testing::Test {
  protected:
    void SetUp() override {
        // The accounts event has to come first: only with A current are the two lists applied at
        // once instead of being buffered.
        state.apply(accounts_event("A"));
        state.apply(event::AccountMetrics{metrics_with_equity(100.0), "A"});
        state.apply(event::Positions{"A", {position("AAPL")}});
        state.apply(event::Orders{"A", {order("1"), order("2")}});
    }
    // Keeps debugging off for the whole test. As a member it is already in place when SetUp
    // applies its events.
    test::CapturedDiagnostics quiet{false};
    AppState state;
};

TEST(AppState, StartsEmptyAndDisconnected) {
    const AppState state;
    EXPECT_EQ(state.status(), "Disconnected");
    EXPECT_FALSE(state.metrics());
    EXPECT_FALSE(state.current_account());
    EXPECT_FALSE(state.current_account_id());
    EXPECT_THAT(state.accounts(), IsEmpty());
    EXPECT_THAT(state.quotes(), IsEmpty());
}

TEST(AppState, IsCurrentAccount) {
    AppState none;
    // Without a current account every id matches. Once there is one, the empty id still matches,
    // and other ids are compared exactly, including case.
    EXPECT_TRUE(none.is_current_account(""));
    EXPECT_TRUE(none.is_current_account("B"));
    AppState with_a;
    with_a.apply(accounts_event("A"));
    EXPECT_TRUE(with_a.is_current_account(""));
    EXPECT_TRUE(with_a.is_current_account("A"));
    EXPECT_FALSE(with_a.is_current_account("B"));
    EXPECT_FALSE(with_a.is_current_account("a"));
    EXPECT_EQ(with_a.current_account_id(), "A");
}

TEST(AppState, ListsForAnAccountArrivingBeforeAnyCurrentAccountAreBuffered) {
    // Both rows send the same lists for B. When B becomes current, the later order list and the
    // filled position appear; when A becomes current, the lists for B are thrown away.
    const struct {
        const char* current;
        std::vector<std::optional<std::string>> orders;
        std::vector<OptionalText> positions;
    } cases[] = {
        {"B", {"7"}, {"EURUSD"}},
        {"A", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        test::CapturedDiagnostics capture(true);
        AppState state;
        state.apply(event::Orders{"B", {order("6")}});
        state.apply(event::Orders{"B", {order("7")}});  // replaces the earlier list
        state.apply(event::Positions{"B", {position(std::nullopt, "123")}});
        // The buffered list is filled with the instruments known when it is applied.
        state.apply(event::Instruments{{instrument("123", "EURUSD")}});
        EXPECT_THAT(state.orders(), IsEmpty());
        // The pending maps hold one list per account: two order events for B leave one entry, the
        // one with order 7.
        EXPECT_EQ(state.pending_orders().size(), 1u);
        EXPECT_EQ(state.pending_positions().size(), 1u);

        // Choosing a current account empties both pending maps, whether or not the account is the
        // one the lists were for.
        state.apply(accounts_event(c.current));
        EXPECT_EQ(order_ids(state.orders()), c.orders);
        EXPECT_EQ(symbols(state.positions()), c.positions);
        EXPECT_THAT(state.pending_orders(), IsEmpty());
        EXPECT_THAT(state.pending_positions(), IsEmpty());
        const auto lines = capture.lines();
        const bool applied =
            std::find(lines.begin(), lines.end(),
                      "[state] Applying 1 buffered orders for account B") != lines.end();
        EXPECT_EQ(applied, std::string(c.current) == "B");
    }
}

TEST(AppState, AccountsWithoutCurrentAccountDiscardsTheBufferedLists) {
    AppState state;
    state.apply(event::Orders{"B", {order("1")}});
    state.apply(accounts_event(std::nullopt));
    EXPECT_THAT(state.pending_orders(), IsEmpty());
    // Making B current now shows that its list was really dropped and not just kept out of sight.
    state.apply(accounts_event("B"));
    EXPECT_THAT(state.orders(), IsEmpty());
}

TEST(AppState, ListsWithoutAccountIdAlwaysReplace) {
    AppState none;
    // An empty account id stands for whichever account is current, even if there is none yet, so
    // these lists skip the buffer.
    none.apply(event::Orders{"", {order("1")}});
    none.apply(event::Positions{"", {position("X")}});
    EXPECT_EQ(order_ids(none.orders()), (std::vector<std::optional<std::string>>{"1"}));
    EXPECT_EQ(symbols(none.positions()), (std::vector<OptionalText>{"X"}));
    EXPECT_THAT(none.pending_orders(), IsEmpty());

    AppState with_a;
    with_a.apply(accounts_event("A"));
    with_a.apply(event::Orders{"A", {order("1"), order("2")}});
    with_a.apply(event::Orders{"", {order("3")}});
    EXPECT_EQ(order_ids(with_a.orders()), (std::vector<std::optional<std::string>>{"3"}));
}

TEST_F(StateWithAccountA, ASingleOrderForTheCurrentAccountReplacesTheWholeList) {
    // An orders event carries a complete list and is not merged: the single order 9 displaces
    // orders 1 and 2.
    state.apply(event::Orders{"A", {order("9")}});
    EXPECT_EQ(order_ids(state.orders()), (std::vector<std::optional<std::string>>{"9"}));
}

TEST_F(StateWithAccountA, ListsForAnotherAccountAreDiscarded) {
    // Once A is current, lists for B are not buffered either; the comparison includes the pending
    // maps.
    const AppState before = state;
    state.apply(event::Positions{"B", {position("MSFT")}});
    state.apply(event::Orders{"B", {order("5")}});
    expect_same_state(state, before);
}

TEST_F(StateWithAccountA, MetricsForAnotherAccountAreCachedAndRestoredBySwitching) {
    // Unlike lists, metrics for another account are kept. The shown equity stays at 100 while 250
    // waits in the cache under B, and the switch below brings it up.
    state.apply(event::AccountMetrics{metrics_with_equity(250.0), "B"});
    EXPECT_EQ(state.metrics(), metrics_with_equity(100.0));
    EXPECT_EQ(state.metrics_cache().at("B"), metrics_with_equity(250.0));

    AppState direct = state;
    direct.apply(event::Orders{"", {order("3")}});  // a list that must vanish on the switch
    direct.apply(event::AccountSwitched{"B"});
    EXPECT_EQ(direct.current_account_id(), "B");
    EXPECT_EQ(direct.metrics(), metrics_with_equity(250.0));
    EXPECT_THAT(direct.positions(), IsEmpty());
    EXPECT_THAT(direct.orders(), IsEmpty());
}

TEST_F(StateWithAccountA, MetricsWithoutAccountIdApplyButAreNotCached) {
    // There is no id to cache these under, so the shown and the cached metrics of A differ
    // afterwards: 5.0 against 100.0.
    state.apply(event::AccountMetrics{metrics_with_equity(5.0), ""});
    EXPECT_EQ(state.metrics(), metrics_with_equity(5.0));
    EXPECT_EQ(state.metrics_cache().count(""), 0u);
    EXPECT_EQ(state.metrics_cache().at("A"), metrics_with_equity(100.0));
}

TEST(AppState, SwitchingDoesNotConsultThePendingLists) {
    AppState state;
    state.apply(event::Orders{"B", {order("1")}});
    state.apply(event::AccountSwitched{"B"});  // no accounts known yet: not found
    EXPECT_FALSE(state.current_account());
    // Makes A and B known without choosing either, and also drops the buffered list, which is why
    // the order has to be sent again.
    state.apply(accounts_event(std::nullopt));
    state.apply(event::Orders{"B", {order("1")}});
    state.apply(event::AccountSwitched{"B"});
    EXPECT_EQ(state.current_account_id(), "B");
    EXPECT_THAT(state.orders(), IsEmpty());
    // An accounts event applies the buffer but a switch does not, so the list for B is still
    // waiting although B is now current.
    EXPECT_EQ(state.pending_orders().size(), 1u);
}

TEST_F(StateWithAccountA, SwitchingToAnUnknownAccountChangesNothing) {
    const AppState before = state;
    // Z is not among the known accounts A and B. The switch has to be rejected before anything is
    // cleared.
    state.apply(event::AccountSwitched{"Z"});
    expect_same_state(state, before);
}

TEST_F(StateWithAccountA, SwitchingToTheSameAccountKeepsTheLists) {
    // The lists are cleared when the current id changes, not on every switch.
    state.apply(event::AccountSwitched{"A"});
    EXPECT_EQ(state.positions().size(), 1u);
    EXPECT_EQ(state.orders().size(), 2u);
    EXPECT_EQ(state.metrics(), metrics_with_equity(100.0));
}

// Whether the account changed is judged by id alone: the record of A gains a code and is replaced,
// yet its lists and metrics stay.
TEST_F(StateWithAccountA, AccountsRepeatingTheCurrentIdKeepListsAndMetrics) {
    event::Accounts repeat;
    repeat.accounts = {account("A", "CODE-A")};
    repeat.current = account("A", "CODE-A");
    state.apply(repeat);
    EXPECT_EQ(state.accounts(), repeat.accounts);
    EXPECT_EQ(state.current_account(), repeat.current);
    EXPECT_EQ(state.positions().size(), 1u);
    EXPECT_EQ(state.orders().size(), 2u);
    EXPECT_EQ(state.metrics(), metrics_with_equity(100.0));
}

TEST_F(StateWithAccountA, AccountsChangingTheCurrentIdResetListsAndTakeCachedMetrics) {
    const struct {
        std::optional<std::string> current;
        std::optional<AccountMetrics> metrics;
    } cases[] = {
        {"B", metrics_with_equity(7.0)},
        {"C", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // Cached before the rows run, so a change to B shows 7.0 at once. Nothing is cached for C, and
    // without a current account there is nothing to look up. Each row works on its own copy, so
    // all three start with A current.
    state.apply(event::AccountMetrics{metrics_with_equity(7.0), "B"});
    for (const auto& c : cases) {
        AppState changed = state;
        changed.apply(accounts_event(c.current, {"A", "B", "C"}));
        EXPECT_EQ(changed.current_account_id(), c.current);
        EXPECT_EQ(changed.metrics(), c.metrics);
        EXPECT_THAT(changed.positions(), IsEmpty());
        EXPECT_THAT(changed.orders(), IsEmpty());
    }
}

TEST(AppState, PriceUpdatesMergeIntoOneQuotePerSymbol) {
    AppState state;
    // A field that is present overwrites the stored one, and an absent field leaves it alone. X
    // starts with bid 1.5, gains ask 1.6, then gets bid 1.4 and last 1.45; the ask from the second
    // update survives the third.
    state.apply(event::PriceUpdate{{"X", 1.5, std::nullopt, std::nullopt, 1000}});
    state.apply(event::PriceUpdate{{"X", std::nullopt, 1.6, std::nullopt, std::nullopt}});
    state.apply(event::PriceUpdate{{"Y", std::nullopt, std::nullopt, 9.0, std::nullopt}});
    state.apply(event::PriceUpdate{{"X", 1.4, std::nullopt, 1.45, 2000}});
    EXPECT_EQ(state.quotes().size(), 2u);
    EXPECT_THAT(state.quotes(), ElementsAre(PriceQuote{"X", 1.4, 1.6, 1.45, 2000},
                                            PriceQuote{"Y", std::nullopt, std::nullopt, 9.0, {}}));
    ASSERT_NE(state.quote("Y"), nullptr);
    EXPECT_EQ(state.quote("Y")->last, 9.0);
    // An unknown symbol gives a null pointer, so callers have to check before reading.
    EXPECT_EQ(state.quote("Z"), nullptr);
}

TEST(AppState, InstrumentsReplaceTheEntryWithAnEqualSymbol) {
    AppState state;
    state.apply(event::Instruments{
        {instrument("1", "AAA"), instrument("2", std::nullopt, "x"), instrument("3", "BBB")}});
    // A replacement keeps the place of the entry it replaces. Entry 4 takes the place of 2 because
    // both lack a symbol, 5 takes the place of 1, and 6 is appended since "aaa" and "AAA" differ.
    // The order becomes 5, 4, 3, 6.
    state.apply(event::Instruments{
        {instrument("4", std::nullopt, "y"), instrument("5", "AAA"), instrument("6", "aaa")}});
    EXPECT_EQ(listed(state.instruments()),
              (std::vector<Instrument>{instrument("5", "AAA"), instrument("4", std::nullopt, "y"),
                                       instrument("3", "BBB"), instrument("6", "aaa")}));
    ASSERT_NE(state.instrument("AAA"), nullptr);
    EXPECT_EQ(state.instrument("AAA")->id, "5");
    EXPECT_EQ(state.instrument("aaa")->id, "6");
    EXPECT_EQ(state.instrument("CCC"), nullptr);
}

// The symbol fill takes the first instrument with the position's instrument id, also after
// instruments were replaced under the same symbol with another id.
TEST(AppState, SymbolFillTakesTheFirstInstrumentWithTheId) {
    // An entry can gain or lose an id while keeping its place, so the first match for an id can
    // move either way. In the row with the middle entry, the ids by place go from 123, 1, 123 to
    // 123, 123, 123 and then to 9, 123, 123, which makes TWO the first match. In the last row the
    // entry without a symbol loses 123, and LATE is appended with it.
    const struct {
        const char* name;
        std::vector<std::vector<Instrument>> batches;
        std::optional<std::string> expected;
    } cases[] = {
        {"match", {{instrument("123", "EURUSD")}}, "EURUSD"},
        {"no match", {{instrument("124", "GBPUSD")}}, std::nullopt},
        {"absent symbol copied", {{instrument("123", std::nullopt)}}, std::nullopt},
        {"first of two", {{instrument("123", "ONE"), instrument("123", "TWO")}}, "ONE"},
        {"first replaced away",
         {{instrument("123", "ONE"), instrument("123", "TWO")}, {instrument("9", "ONE")}},
         "TWO"},
        {"earlier entry takes the id",
         {{instrument("1", "ONE"), instrument("123", "TWO")}, {instrument("123", "ONE")}},
         "ONE"},
        {"replaced by another id",
         {{instrument("123", "ONE")}, {instrument("7", "ONE")}},
         std::nullopt},
        {"middle entry takes the id, then the first leaves",
         {{instrument("123", "ONE"), instrument("1", "TWO"), instrument("123", "THREE")},
          {instrument("123", "TWO")},
          {instrument("9", "ONE")}},
         "TWO"},
        {"absent-symbol entry replaced",
         {{instrument("123", std::nullopt)},
          {instrument("5", std::nullopt)},
          {instrument("123", "LATE")}},
         "LATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        for (const auto& batch : c.batches) {
            state.apply(event::Instruments{batch});
        }
        // The first position takes the looked-up symbol, the second keeps its own although its id
        // matches, and the third has no key to look up. The empty account id applies the list
        // without a current account.
        state.apply(event::Positions{
            "", {position(std::nullopt, "123"), position("KEEP", "123"), position(std::nullopt)}});
        EXPECT_EQ(symbols(state.positions()),
                  (std::vector<OptionalText>{c.expected, "KEEP", std::nullopt}));
    }
}

// Many batches over few symbols and ids, so that entries change ids back and forth, compared with
// the plain definition: a list searched from its start.
TEST(AppState, InstrumentLookupsMatchALinearSearchOverManyReplacements) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(16);
    const auto pick = [&](int count) -> std::optional<std::string> {
        // Draws from 0 to count inclusive, with count itself standing for an absent value.
        // pick(60) therefore gives "0" to "59" or nothing.
        const int n = static_cast<int>(random() % static_cast<unsigned>(count + 1));
        return n == count ? std::nullopt : std::optional<std::string>(std::to_string(n));
    };
    AppState state;
    std::vector<Instrument> reference;
    for (int batch = 0; batch < 400; ++batch) {
        event::Instruments event;
        for (int i = 0; i < 8; ++i) {
            // The order in which the two picks are evaluated is left to the compiler, so the same
            // seed may give other instruments elsewhere. State and reference receive the same ones
            // either way. The batch number as description tells apart entries that agree in id and
            // symbol.
            Instrument added = instrument(pick(60), pick(300), std::to_string(batch));
            event.instruments.push_back(added);
            // The rule in its plainest form: an equal symbol, absent ones included, is replaced in
            // place, and anything else is appended. Instruments are handled one by one, so a
            // symbol repeated within a batch ends with its last entry.
            const auto same =
                std::find_if(reference.begin(), reference.end(),
                             [&](const Instrument& r) { return r.symbol == added.symbol; });
            if (same == reference.end()) {
                reference.push_back(std::move(added));
            } else {
                *same = std::move(added);
            }
        }
        state.apply(std::move(event));
    }
    // Stops here on a mismatch, since the expected symbols below are derived from the reference
    // list.
    ASSERT_EQ(listed(state.instruments()), reference);

    event::Positions positions{"", {}};
    std::vector<OptionalText> expected;
    // Id 60 is never drawn, so the last round always covers an id that no instrument has.
    for (int id = 0; id <= 60; ++id) {
        positions.positions.push_back(position(std::nullopt, std::to_string(id)));
        const auto first =
            std::find_if(reference.begin(), reference.end(),
                         [&](const Instrument& r) { return r.id == std::to_string(id); });
        // The first match may itself lack a symbol, which gives the same result as no match at
        // all.
        expected.push_back(first == reference.end() ? std::nullopt : first->symbol);
    }
    state.apply(std::move(positions));
    EXPECT_EQ(symbols(state.positions()), expected);

    // A copy owns its entries: a batch that replaces every entry of the original leaves it alone.
    const AppState copy = state;
    event::Instruments replacements;
    for (const Instrument& entry : reference) {
        replacements.instruments.push_back(instrument("new", entry.symbol));
    }
    state.apply(std::move(replacements));
    // The symbols in the reference are distinct and all present in the state, so each replacement
    // lands on an existing entry and the list does not grow.
    EXPECT_EQ(state.instruments().size(), reference.size());
    EXPECT_EQ(listed(copy.instruments()), reference);
}

TEST(AppState, LaterInstrumentsDoNotRevisitPositions) {
    AppState state;
    // The symbol is filled in while positions are being applied. An instrument that arrives
    // afterwards does not touch them; it takes a new positions event to fill the gap.
    state.apply(event::Positions{"", {position(std::nullopt, "123")}});
    state.apply(event::Instruments{{instrument("123", "EURUSD")}});
    EXPECT_EQ(state.positions().front().symbol, std::nullopt);
}

TEST(AppState, ShortLocatesAreKeptOnePerId) {
    AppState state;
    state.apply(event::ShortLocateUpdate{locate("L1", ShortLocateStatus::Pending)});
    state.apply(event::ShortLocateUpdate{locate("L2", ShortLocateStatus::Pending)});
    // Replaces the first request in its place, so L1 stays ahead of L2.
    state.apply(event::ShortLocateUpdate{locate("L1", ShortLocateStatus::Quoted)});
    EXPECT_EQ(state.short_locates(),
              (std::vector<ShortLocateRequest>{locate("L1", ShortLocateStatus::Quoted),
                                               locate("L2", ShortLocateStatus::Pending)}));
    state.apply(event::ShortLocateDestinations{{"D1", "D2"}});
    // Destinations are not merged: D1 and D2 are gone after this event.
    state.apply(event::ShortLocateDestinations{{"D3"}});
    EXPECT_THAT(state.short_locate_destinations(), ElementsAre("D3"));
}

TEST_F(StateWithAccountA, TickChangesNothing) {
    const AppState before = state;
    state.apply(event::Tick{});
    expect_same_state(state, before);
}

TEST(AppState, StatusIsOnlySetByItsOwner) {
    AppState state;
    // The status goes through its own setter, and applying an accounts event must leave it alone.
    state.set_status("Connected");
    state.apply(accounts_event("A"));
    EXPECT_EQ(state.status(), "Connected");
}

// Every event with the diagnostic lines it writes when debugging is on, applied in order to one
// state.
TEST(AppState, DiagnosticsNameEachEventExactly) {
    Instrument with_fields = instrument("123", "EURUSD");
    with_fields.additionalFields = std::map<std::string, std::string>{{"k", "v"}};
    AccountMetrics b_metrics;
    // Three shapes of number to format: 1000.0 keeps its decimal, -2.5 prints as it is, and
    // 0.00001 comes out as 1e-5.
    b_metrics.equity = 1000.0;
    b_metrics.openPl = -2.5;
    b_metrics.dayClosedPl = 0.00001;
    ShortLocateRequest quoted = locate("L1", ShortLocateStatus::Quoted);
    // Applied twice below. The first time the current account goes from B to A, which logs a
    // change; the second time the id repeats and only the first line is written.
    event::Accounts to_a = accounts_event("A");
    to_a.accounts.back().accountCode = "changed";

    // The order of the steps matters, because many lines depend on what earlier steps left. The
    // lists for B arrive with no current account, so they write nothing until the accounts event
    // for B reports both as applied. The metrics for B are cached just before, hence
    // metrics_cached=true there and false for A, which never received any.
    const struct {
        BrokerEvent event;
        std::vector<std::string> lines;
    } steps[] = {
        {event::Instruments{{with_fields, instrument("9", std::nullopt)}},
         {R"([state] INSTRUMENT sym=Some("EURUSD") additionalFields=Some({"k": "v"}))",
          "[state] INSTRUMENT sym=None additionalFields=None"}},
        {event::Positions{"B", {position(std::nullopt, "123")}}, {}},
        {event::Orders{"B", {order("1")}}, {}},
        {event::AccountMetrics{b_metrics, "B"},
         {R"([state] ACCOUNT_METRICS accountId="B" current=None matches=true)",
          "[state] Metrics values: equity=Some(1000.0) bp=None openPl=Some(-2.5) "
          "dayRpl=Some(1e-5)"}},
        {accounts_event("B"),
         {"[state] ACCOUNTS: old_current=None new_current=Some(\"B\") available=2",
          "[state] Account changed \xe2\x80\x94 metrics_cached=true",
          "[state] Applying 1 buffered positions for account B",
          "[state] Applying 1 buffered orders for account B"}},
        {event::AccountMetrics{b_metrics, ""},
         {R"([state] ACCOUNT_METRICS accountId="" current=Some("B") matches=true)",
          "[state] Metrics values: equity=Some(1000.0) bp=None openPl=Some(-2.5) "
          "dayRpl=Some(1e-5)"}},
        {to_a,
         {R"([state] ACCOUNTS: old_current=Some("B") new_current=Some("A") available=2)",
          "[state] Account changed \xe2\x80\x94 metrics_cached=false"}},
        {to_a, {R"([state] ACCOUNTS: old_current=Some("A") new_current=Some("A") available=2)"}},
        {event::AccountSwitched{"Z"},
         {R"([state] ACCOUNT_SWITCHED: old=Some("A") new=Z)",
          "[state] ACCOUNT_SWITCHED: account Z not found in accounts list"}},
        {event::AccountSwitched{"B"},
         {R"([state] ACCOUNT_SWITCHED: old=Some("A") new=B)",
          "[state] Switched to account B, same=false, metrics_cached=true"}},
        {event::AccountSwitched{"B"},
         {R"([state] ACCOUNT_SWITCHED: old=Some("B") new=B)",
          "[state] Switched to account B, same=true, metrics_cached=true"}},
        {event::PriceUpdate{{"EURUSD", 1.1, std::nullopt, 2.0, 5}},
         {"[state] PRICE_UPDATE symbol=EURUSD bid=Some(1.1) ask=None last=Some(2.0)"}},
        {event::ShortLocateDestinations{{"D1", "D2"}},
         {R"([state] SHORT_LOCATE_DESTINATIONS: ["D1", "D2"])"}},
        {event::ShortLocateUpdate{quoted},
         {"[state] SHORT_LOCATE_UPDATE: id=L1 symbol=XYZ status=Quoted"}},
        {event::Tick{}, {}},
    };

    AppState state;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // A fresh capture for each step, so that its lines hold the output of this step alone.
        test::CapturedDiagnostics capture(true);
        state.apply(steps[i].event);
        EXPECT_EQ(capture.lines(), steps[i].lines);
    }
    // The position buffered for B was applied and then cleared by the change to A. Switching back
    // to B brings back metrics but no lists.
    EXPECT_EQ(state.positions().size(), 0u);
    EXPECT_EQ(state.current_account_id(), "B");

    // The same events with debugging off write nothing.
    test::CapturedDiagnostics quiet(false);
    AppState silent;
    for (const auto& step : steps) {
        silent.apply(step.event);
    }
    EXPECT_THAT(quiet.lines(), IsEmpty());
    // Turning debugging on or off must not affect the outcome, so both runs have to end in the
    // same state.
    expect_same_state(silent, state);
}

}  // namespace
}  // namespace quenda
