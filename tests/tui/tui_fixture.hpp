/*
 * Builds small broker records and a ready model for the front end's tests. The record helpers fill
 * the fields the tests care about and leave the rest at their defaults; the model helper feeds
 * such records through the state's events instead of writing the state directly.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model.hpp"
#include "quenda/broker.hpp"

namespace quenda::tui::fixture {

inline Account account(std::string id, bool paper) {
    Account a;
    a.id = std::move(id);
    // Reads a.id because the parameter id has been moved from by now.
    a.accountCode = "ACC-" + a.id;
    a.paperMoney = paper;
    a.currency = "USD";
    return a;
}

inline Position position(std::string symbol, double quantity, double cost_basis,
                         std::optional<std::string> code = std::nullopt) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    p.costBasis = cost_basis;
    // Without a code the position keeps its default positionKey.
    if (code) {
        p.positionKey = PositionKey{std::nullopt, std::move(code)};
    }
    return p;
}

inline Order order(std::string id, std::string symbol, std::string side, double quantity,
                   std::optional<double> price, std::optional<std::string> chain = std::nullopt) {
    Order o;
    o.orderId = std::move(id);
    o.orderChainId = std::move(chain);
    o.instrument = std::move(symbol);
    o.side = std::move(side);
    // The type follows from the price: 1.0825 makes a LIMIT order, std::nullopt a MARKET order
    // without a limit price.
    o.type = price ? "LIMIT" : "MARKET";
    o.quantity = quantity;
    o.limitPrice = price;
    o.status = "WORKING";
    o.timeInForce = "DAY";
    return o;
}

inline PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                        std::optional<double> last) {
    return PriceQuote{std::move(symbol), bid, ask, last, 0};
}

/// A model at 80x24 with one account (paper or live), the given positions, orders and quotes.
inline Model model_with(bool paper, std::vector<Position> positions, std::vector<Order> orders,
                        std::vector<PriceQuote> quotes, BrokerType broker = BrokerType::DxTrade) {
    Model model;
    model.broker = broker;
    model.target = "https://dx.example";
    // The current account is P100 or L200; P300 is a second paper account beside it. Positions and
    // orders below are applied under the current account's id, after the accounts themselves.
    const Account current = account(paper ? "P100" : "L200", paper);
    model.state.apply(event::Accounts{{current, account("P300", true)}, current});
    model.state.apply(event::Positions{current.id, std::move(positions)});
    model.state.apply(event::Orders{current.id, std::move(orders)});
    for (PriceQuote& q : quotes) {
        model.state.apply(event::PriceUpdate{std::move(q)});
    }
    return model;
}

inline Key ch(char32_t c) {
    return Key::character(c);
}
inline Key special(Key::Code code) {
    return Key::special(code);
}

}  // namespace quenda::tui::fixture
