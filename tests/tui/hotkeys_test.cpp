/*
 * Checks the two stages between a configured hotkey and an order. bind_hotkeys turns binding texts
 * into a table of keys and actions and reports the ones it rejects; plan_hotkey then combines one
 * table entry with a symbol, the model state and the broker type to give either a Command or a
 * refusal text. The rounding of prices to a number of decimals is tested separately.
 */
#include "hotkeys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui_fixture.hpp"

namespace quenda::tui {
namespace {

using ::testing::ElementsAre;
using namespace quenda::tui::fixture;

TEST(BindHotkeys, KeepsTheDefaultsAndNamesEveryBadBindingOnce) {
    // The four bindings appended below fail for different reasons: an unknown modifier, an unknown
    // action, a key that a default already holds, and a key passed in as reserved. The six entries
    // left in the table are the defaults.
    auto bindings = default_hotkeys();
    bindings.push_back({"Hyper+z", "limit_buy", 1.0, std::nullopt});
    bindings.push_back({"F5", "buy_everything", 1.0, std::nullopt});
    bindings.push_back({"Shift+!", "limit_sell", 3.0, std::nullopt});
    bindings.push_back({"q", "limit_buy", 1.0, std::nullopt});
    const HotkeyTable table = bind_hotkeys(bindings, {Key::character(U'q')});
    ASSERT_EQ(table.hotkeys.size(), 6U);
    EXPECT_EQ(table.hotkeys[0].key, Key::character(U'!'));
    EXPECT_EQ(table.hotkeys[0].action, HotkeyAction::LimitBuy);  // the first binding wins
    EXPECT_EQ(table.hotkeys[2].price_offset, 0.05);
    EXPECT_EQ(table.hotkeys[0].price_offset, 0.0);  // absent offset is 0
    EXPECT_THAT(table.problems,
                ElementsAre("Hotkey \"Hyper+z\" ignored: the key cannot be parsed",
                            "Hotkey \"F5\" ignored: unknown action \"buy_everything\"",
                            "Hotkey \"Shift+!\" ignored: the key is bound twice",
                            "Hotkey \"q\" ignored: the key is one of the front end's own"));
}

// Builds a table entry directly, skipping bind_hotkeys. The action's enum value indexes names, so
// that array must keep the enumerators' order. The key is fixed, which is why the expected
// refusals start with Shift+!.
Hotkey bound(HotkeyAction action, std::optional<double> quantity, double offset = 0) {
    const char* names[] = {"limit_buy", "limit_sell", "close_position", "close_half"};
    return Hotkey{
        Key::character(U'!'), "Shift+!", action, names[static_cast<int>(action)], quantity, offset};
}

struct PlanCase {
    const char* name;
    Hotkey hotkey;
    const char* symbol;
    BrokerType broker;
    tl::expected<Command, std::string> expected;
};

TEST(PlanHotkey, PricesFromTheQuoteAndClosesAgainstThePosition) {
    // The positions cover a long, a short, a size of one and one without a code; the quotes
    // include a symbol with a bid but no ask.
    const Model model = model_with(
        true,
        {position("AAPL", 5, 180, "P-AAPL"), position("MSFT", -3, 400, "P-MSFT"),
         position("ONE", 1, 10, "P-ONE"), position("NOCODE", 2, 10)},
        {}, {quote("AAPL", 185.1, 185.2, 185.15), quote("BIDONLY", 9.5, std::nullopt, 9.6)});
    const auto dx = BrokerType::DxTrade;
    const auto ib = BrokerType::Ibkr;
    auto place = [](const char* symbol, const char* side, double quantity, const char* type,
                    std::optional<double> price) {
        return Command{
            command::PlaceOrder{OrderTicket{symbol, side, quantity, type, price, "DAY"}}};
    };
    auto refused = [](const char* text) { return tl::unexpected(std::string(text)); };
    // Buys start at the ask and add the offset, 185.2 + 0.05 = 185.25; sells start at the bid and
    // subtract it, 185.1 - 0.05 = 185.05, so an offset of 200 gives -14.9 and is refused. Half of
    // a position is rounded down on its absolute size: 5 gives 2, -3 gives a BUY of 1, and 1 gives
    // 0, which is refused. MSFT has no quote, yet it closes, because market orders need no price.
    const PlanCase cases[] = {
        {"buy at ask", bound(HotkeyAction::LimitBuy, 2), "AAPL", dx,
         place("AAPL", "BUY", 2, "LIMIT", 185.2)},
        {"buy at ask plus offset", bound(HotkeyAction::LimitBuy, 1, 0.05), "AAPL", dx,
         place("AAPL", "BUY", 1, "LIMIT", 185.25)},
        {"sell at bid minus offset", bound(HotkeyAction::LimitSell, 1, 0.05), "AAPL", ib,
         place("AAPL", "SELL", 1, "LIMIT", 185.05)},
        {"no quote", bound(HotkeyAction::LimitBuy, 1), "TSLA", dx,
         refused("Shift+! TSLA: no ask price yet, nothing sent")},
        {"no ask", bound(HotkeyAction::LimitBuy, 1), "BIDONLY", dx,
         refused("Shift+! BIDONLY: no ask price yet, nothing sent")},
        {"no quantity", bound(HotkeyAction::LimitBuy, std::nullopt), "AAPL", dx,
         refused("Shift+! AAPL: no quantity configured, nothing sent")},
        {"zero quantity", bound(HotkeyAction::LimitSell, 0), "AAPL", dx,
         refused("Shift+! AAPL: no quantity configured, nothing sent")},
        {"price below zero", bound(HotkeyAction::LimitSell, 1, 200), "AAPL", dx,
         refused("Shift+! AAPL: limit price -14.9 is not positive, nothing sent")},
        {"close on DXtrade uses the position code", bound(HotkeyAction::ClosePosition, {}), "AAPL",
         dx, Command{command::ClosePosition{"P-AAPL", "AAPL"}}},
        {"close on IBKR is an opposite market order", bound(HotkeyAction::ClosePosition, {}),
         "MSFT", ib, place("MSFT", "BUY", 3, "MARKET", std::nullopt)},
        {"close without a code", bound(HotkeyAction::ClosePosition, {}), "NOCODE", dx,
         refused("Shift+! NOCODE: the position has no code, nothing sent")},
        {"close half rounds down", bound(HotkeyAction::CloseHalf, {}), "AAPL", dx,
         place("AAPL", "SELL", 2, "MARKET", std::nullopt)},
        {"close half of a short", bound(HotkeyAction::CloseHalf, {}), "MSFT", ib,
         place("MSFT", "BUY", 1, "MARKET", std::nullopt)},
        {"close half of 1 is 0", bound(HotkeyAction::CloseHalf, {}), "ONE", dx,
         refused("Shift+! ONE: half of 1 rounds down to 0, nothing sent")},
        {"no position", bound(HotkeyAction::ClosePosition, {}), "TSLA", dx,
         refused("Shift+! TSLA: no open position, nothing sent")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan_hotkey(c.hotkey, c.symbol, model.state, c.broker), c.expected) << c.name;
    }
}

TEST(RoundPrice, RemovesBinaryNoiseAtTheInstrumentsDecimals) {
    EXPECT_EQ(round_price(185.2 + 0.05, std::nullopt), 185.25);
    EXPECT_EQ(round_price(1.123456789, 4), 1.1235);
    EXPECT_EQ(round_price(99.999, 2), 100.0);
}

}  // namespace
}  // namespace quenda::tui
