/*
 * Turns configured key bindings into hotkeys, and a pressed hotkey into a broker command.
 * bind_hotkeys filters the configuration once and reports what it drops. plan_hotkey then works
 * from the current state: limit_order prices an order from the quote, closing derives one from the
 * held position. Both return either a command or the reason why nothing is sent, and neither sends
 * anything itself.
 */
#include "hotkeys.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace quenda::tui {
namespace {

struct ActionName {
    const char* name;
    HotkeyAction action;
};

constexpr std::array<ActionName, 4> kActions{{
    {"limit_buy", HotkeyAction::LimitBuy},
    {"limit_sell", HotkeyAction::LimitSell},
    {"close_position", HotkeyAction::ClosePosition},
    {"close_half", HotkeyAction::CloseHalf},
}};

// Entries with a missing or zero quantity are passed over, so a flat position counts as none.
const Position* position_of(const AppState& state, const std::string& symbol) {
    for (const Position& position : state.positions()) {
        if (position.symbol == symbol && position.quantity && *position.quantity != 0) {
            return &position;
        }
    }
    return nullptr;
}

// An unknown instrument and an instrument without a precision both give an empty result, which
// round_price replaces with 8.
std::optional<int> price_decimals(const AppState& state, const std::string& symbol) {
    const Instrument* instrument = state.instrument(symbol);
    return instrument != nullptr ? instrument->precision : std::nullopt;
}

tl::expected<Command, std::string> limit_order(const Hotkey& hotkey, const std::string& symbol,
                                               const AppState& state) {
    const bool buy = hotkey.action == HotkeyAction::LimitBuy;
    // Written as a negated comparison so that NaN is refused as well; isfinite refuses infinity.
    if (!hotkey.quantity || !(*hotkey.quantity > 0) || !std::isfinite(*hotkey.quantity)) {
        return tl::unexpected(
            fmt::format("{} {}: no quantity configured, nothing sent", hotkey.chord, symbol));
    }
    const PriceQuote* quote = state.quote(symbol);
    const std::optional<double> side_price =
        quote == nullptr ? std::nullopt : (buy ? quote->ask : quote->bid);
    if (!side_price || !std::isfinite(*side_price)) {
        return tl::unexpected(fmt::format("{} {}: no {} price yet, nothing sent", hotkey.chord,
                                          symbol, buy ? "ask" : "bid"));
    }
    // A positive offset makes either side more aggressive: an ask of 1.10003 plus 0.0002 is
    // 1.10023, sent as 1.1002 at 4 decimals. Selling subtracts it from the bid.
    const double price =
        round_price(buy ? *side_price + hotkey.price_offset : *side_price - hotkey.price_offset,
                    price_decimals(state, symbol));
    // Checked after rounding, because 0.004 at 2 decimals becomes 0. A large offset on a sell can
    // also make the price negative.
    if (!(price > 0)) {
        return tl::unexpected(fmt::format("{} {}: limit price {} is not positive, nothing sent",
                                          hotkey.chord, symbol, price));
    }
    OrderTicket ticket{symbol, buy ? "BUY" : "SELL", *hotkey.quantity, "LIMIT", price, "DAY"};
    return Command{command::PlaceOrder{std::move(ticket)}};
}

tl::expected<Command, std::string> closing(const Hotkey& hotkey, const std::string& symbol,
                                           const AppState& state, BrokerType broker) {
    const Position* position = position_of(state, symbol);
    if (!position) {
        return tl::unexpected(
            fmt::format("{} {}: no open position, nothing sent", hotkey.chord, symbol));
    }
    const double held = *position->quantity;
    // The size comes from the absolute value; the sign of held later picks the side.
    double quantity = std::fabs(held);
    if (hotkey.action == HotkeyAction::CloseHalf) {
        // Half is rounded down to whole units: 5 gives 2, while 1 gives 0 and is refused.
        quantity = std::floor(quantity / 2);
        if (quantity == 0) {
            return tl::unexpected(fmt::format("{} {}: half of {} rounds down to 0, nothing sent",
                                              hotkey.chord, symbol, held));
        }
    } else if (broker == BrokerType::DxTrade) {
        // A full close at DxTrade names the position by its code instead of sending an opposite
        // order. Half closes skip this branch and use a market order at any broker.
        const auto& key = position->positionKey;
        if (!key || !key->positionCode) {
            return tl::unexpected(
                fmt::format("{} {}: the position has no code, nothing sent", hotkey.chord, symbol));
        }
        return Command{command::ClosePosition{key->positionCode->str(), symbol}};
    }
    // A long position is sold and a short one bought back: held = -7 gives BUY 7 at market.
    OrderTicket ticket{symbol, held > 0 ? "SELL" : "BUY", quantity, "MARKET", std::nullopt, "DAY"};
    return Command{command::PlaceOrder{std::move(ticket)}};
}

}  // namespace

// A new command that changes orders or positions has to be added here, or it will be reported as
// not trading.
bool is_trading(const Command& command) {
    return std::holds_alternative<command::PlaceOrder>(command) ||
           std::holds_alternative<command::CancelOrder>(command) ||
           std::holds_alternative<command::ClosePosition>(command);
}

double round_price(double price, std::optional<int> decimals) {
    // Decimals outside 0 to 10 are pulled to the nearest limit, which keeps the scale between 1
    // and 10000000000.
    const int places = std::clamp(decimals.value_or(8), 0, 10);
    const double scale = std::pow(10.0, places);
    // With 2 decimals, 1.239 becomes 123.9, rounds to 124 and returns 1.24. Halves round away from
    // zero.
    return std::round(price * scale) / scale;
}

// Checks run in a fixed order and the first failure skips the binding, so a binding adds at most
// one problem line.
HotkeyTable bind_hotkeys(const std::vector<HotkeyBinding>& bindings,
                         const std::vector<Key>& reserved) {
    HotkeyTable table;
    for (const HotkeyBinding& binding : bindings) {
        const auto key = parse_chord(binding.key);
        if (!key) {
            table.problems.push_back(
                fmt::format("Hotkey \"{}\" ignored: the key cannot be parsed", binding.key));
            continue;
        }
        const auto action = std::find_if(kActions.begin(), kActions.end(),
                                         [&](const auto& a) { return binding.action == a.name; });
        if (action == kActions.end()) {
            table.problems.push_back(fmt::format("Hotkey \"{}\" ignored: unknown action \"{}\"",
                                                 binding.key, binding.action));
            continue;
        }
        if (std::find(reserved.begin(), reserved.end(), *key) != reserved.end()) {
            table.problems.push_back(fmt::format(
                "Hotkey \"{}\" ignored: the key is one of the front end's own", binding.key));
            continue;
        }
        // Compares parsed keys, not their text, so two spellings of one key clash. Bindings
        // rejected earlier were not added and do not claim their key.
        const bool duplicate = std::any_of(table.hotkeys.begin(), table.hotkeys.end(),
                                           [&](const Hotkey& bound) { return bound.key == *key; });
        if (duplicate) {
            table.problems.push_back(
                fmt::format("Hotkey \"{}\" ignored: the key is bound twice", binding.key));
            continue;
        }
        // The quantity is carried over unchecked; limit_order tests it when the key is used, and
        // closing orders take their size from the position.
        table.hotkeys.push_back(Hotkey{*key, binding.key, action->action, binding.action,
                                       binding.quantity, binding.price_offset.value_or(0.0)});
    }
    return table;
}

tl::expected<Command, std::string> plan_hotkey(const Hotkey& hotkey, const std::string& symbol,
                                               const AppState& state, BrokerType broker) {
    switch (hotkey.action) {
        case HotkeyAction::LimitBuy:
        case HotkeyAction::LimitSell:
            return limit_order(hotkey, symbol, state);
        case HotkeyAction::ClosePosition:
        case HotkeyAction::CloseHalf:
            break;
    }
    return closing(hotkey, symbol, state, broker);
}

}  // namespace quenda::tui
