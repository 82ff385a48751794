#pragma once

#include <optional>
#include <string>
#include <variant>

namespace quenda::tui {

/// The arguments of one `place_order` call.
struct OrderTicket {
    std::string symbol;
    std::string side;  ///< "BUY" or "SELL"
    double quantity = 0;
    std::string order_type;  ///< "MARKET" or "LIMIT"
    std::optional<double> price;
    std::string time_in_force = "DAY";

    bool operator==(const OrderTicket&) const = default;
};

/// Broker operations the model asks for; the worker thread runs them.
namespace command {

struct PlaceOrder {
    OrderTicket ticket;
    bool operator==(const PlaceOrder&) const = default;
};
struct CancelOrder {
    std::string account_id;
    std::string order_id;
    std::string symbol;
    bool operator==(const CancelOrder&) const = default;
};
struct ClosePosition {
    std::string position_code;
    std::string symbol;
    bool operator==(const ClosePosition&) const = default;
};
struct SearchSymbol {
    std::string query;
    bool operator==(const SearchSymbol&) const = default;
};
struct Subscribe {
    std::string symbol;
    bool operator==(const Subscribe&) const = default;
};
struct InstrumentInfo {
    std::string symbol;
    bool operator==(const InstrumentInfo&) const = default;
};
struct SwitchAccount {
    std::string account_id;
    bool operator==(const SwitchAccount&) const = default;
};
struct Reconnect {
    bool operator==(const Reconnect&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};

}  // namespace command

using Command = std::variant<command::PlaceOrder, command::CancelOrder, command::ClosePosition,
                             command::SearchSymbol, command::Subscribe, command::InstrumentInfo,
                             command::SwitchAccount, command::Reconnect, command::Quit>;

/// True for the commands that change orders or positions at the broker.
bool is_trading(const Command& command);

}  // namespace quenda::tui
