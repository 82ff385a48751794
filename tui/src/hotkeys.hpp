#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "commands.hpp"
#include "keys.hpp"
#include "quenda/config.hpp"
#include "quenda/state.hpp"

namespace quenda::tui {

enum class HotkeyAction { LimitBuy, LimitSell, ClosePosition, CloseHalf };

/// One usable configured binding.
struct Hotkey {
    Key key;
    std::string chord;  ///< as configured
    HotkeyAction action = HotkeyAction::LimitBuy;
    std::string action_name;
    std::optional<double> quantity;
    double price_offset = 0;
};

/// The usable bindings, and one Log line for each binding that was left out.
struct HotkeyTable {
    std::vector<Hotkey> hotkeys;
    std::vector<std::string> problems;
};

/// Binds the configured hotkeys. A chord that cannot be parsed, an unknown action, a chord bound
/// twice (the first binding wins) or one of the front end's own keys is named in `problems`.
HotkeyTable bind_hotkeys(const std::vector<HotkeyBinding>& bindings,
                         const std::vector<Key>& reserved);

/// The command that `hotkey` sends for `symbol`, or the Log line that says why nothing is sent.
/// Limit prices come from the quote (ask + offset to buy, bid - offset to sell); closing orders
/// go against the position of `symbol` in `state`.
tl::expected<Command, std::string> plan_hotkey(const Hotkey& hotkey, const std::string& symbol,
                                               const AppState& state, BrokerType broker);

/// `price` rounded to the instrument's decimals (8 when unknown), so no binary noise is sent.
double round_price(double price, std::optional<int> decimals);

}  // namespace quenda::tui
