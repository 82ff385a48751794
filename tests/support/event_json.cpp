/*
 * Builds a JSON object from a BrokerEvent. event_json visits the variant, writes an "event" tag
 * and hands the carried records to per-record converters, which send their optional fields through
 * the put overloads. A missing optional key therefore means the field was empty, while zero, false
 * and an empty string stay visible. The functions share no state, and because nlohmann objects
 * keep their keys sorted, the order of the put calls does not affect the output.
 */
#include "event_json.hpp"

namespace quenda::testing {
namespace {

using nlohmann::json;

// Tests for presence, not for the value, so a quantity of 0 is written as 0 and only an empty
// optional leaves no key.
template <typename T>
void put(json& out, const char* name, const std::optional<T>& value) {
    if (value) {
        out[name] = *value;
    }
}

// As a non-template, this overload is preferred when the template above matches equally well.
void put(json& out, const char* name, const OptionalText& value) {
    if (value) {
        out[name] = value->view();
    }
}

// Parses the stored text so that it nests as structure: {"a":1} becomes an object with the key a,
// not a quoted string. Text that is not valid JSON makes json::parse throw, and the exception
// leaves through event_json.
void put(json& out, const char* name, const std::optional<RawJson>& value) {
    if (value) {
        out[name] = json::parse(value->text.view());
    }
}

// Starts from json::object() because a default json is null; a leg with no field set thus gives {}
// and keeps its place in the list.
json leg_json(const OrderLeg& leg) {
    json out = json::object();
    put(out, "instrument", leg.instrument);
    put(out, "positionEffect", leg.positionEffect);
    put(out, "price", leg.price);
    put(out, "legRatio", leg.legRatio);
    put(out, "quantity", leg.quantity);
    put(out, "filledQuantity", leg.filledQuantity);
    put(out, "remainingQuantity", leg.remainingQuantity);
    put(out, "averagePrice", leg.averagePrice);
    return out;
}

json order_json(const Order& order) {
    json out = json::object();
    put(out, "account", order.account);
    put(out, "orderId", order.orderId);
    put(out, "orderCode", order.orderCode);
    put(out, "version", order.version);
    put(out, "clientOrderId", order.clientOrderId);
    put(out, "actionCode", order.actionCode);
    put(out, "legCount", order.legCount);
    put(out, "type", order.type);
    put(out, "instrument", order.instrument);
    put(out, "status", order.status);
    put(out, "finalStatus", order.finalStatus);
    put(out, "side", order.side);
    put(out, "tif", order.tif);
    // An order without a leg list has no "legs" key, while one with an empty list gets [], because
    // the array is created explicitly and not by the first push_back.
    if (order.legs) {
        json legs = json::array();
        for (const OrderLeg& leg : *order.legs) {
            legs.push_back(leg_json(leg));
        }
        out["legs"] = legs;
    }
    put(out, "issueTime", order.issueTime);
    put(out, "transactionTime", order.transactionTime);
    put(out, "orderChainId", order.orderChainId);
    put(out, "quantity", order.quantity);
    put(out, "limitPrice", order.limitPrice);
    put(out, "averagePrice", order.averagePrice);
    put(out, "filledQuantity", order.filledQuantity);
    put(out, "remainingQuantity", order.remainingQuantity);
    put(out, "timeInForce", order.timeInForce);
    put(out, "instruments", order.instruments);
    put(out, "createdTime", order.createdTime);
    put(out, "modifiedTime", order.modifiedTime);
    put(out, "lastFillTime", order.lastFillTime);
    return out;
}

json position_json(const Position& position) {
    json out = json::object();
    put(out, "uid", position.uid);
    put(out, "accountId", position.accountId);
    // The two parts of the key nest in an object of their own. A key that is present but has
    // neither part set still appears, as {}.
    if (position.positionKey) {
        json key = json::object();
        put(key, "instrumentId", position.positionKey->instrumentId);
        put(key, "positionCode", position.positionKey->positionCode);
        out["positionKey"] = key;
    }
    put(out, "quantity", position.quantity);
    put(out, "cost", position.cost);
    put(out, "costBasis", position.costBasis);
    put(out, "openCost", position.openCost);
    put(out, "marginRate", position.marginRate);
    put(out, "time", position.time);
    put(out, "modifiedTime", position.modifiedTime);
    put(out, "userLogin", position.userLogin);
    put(out, "takeProfit", position.takeProfit);
    put(out, "stopLoss", position.stopLoss);
    put(out, "symbol", position.symbol);
    return out;
}

json instrument_json(const Instrument& instrument) {
    json out = json::object();
    put(out, "id", instrument.id);
    put(out, "symbol", instrument.symbol);
    put(out, "description", instrument.description);
    put(out, "type", instrument.type);
    put(out, "subtype", instrument.subtype);
    put(out, "currency", instrument.currency);
    put(out, "currencyPrecision", instrument.currencyPrecision);
    put(out, "precision", instrument.precision);
    put(out, "pipsSize", instrument.pipsSize);
    put(out, "quantityIncrement", instrument.quantityIncrement);
    put(out, "quantityPrecision", instrument.quantityPrecision);
    put(out, "priceIncrement", instrument.priceIncrement);
    put(out, "lotSize", instrument.lotSize);
    put(out, "multiplier", instrument.multiplier);
    put(out, "open", instrument.open);
    put(out, "tradingHours", instrument.tradingHours);
    put(out, "additionalFields", instrument.additionalFields);
    return out;
}

json metrics_json(const AccountMetrics& metrics) {
    json out = json::object();
    put(out, "availableFunds", metrics.availableFunds);
    put(out, "openPl", metrics.openPl);
    put(out, "equity", metrics.equity);
    put(out, "initialMargin", metrics.initialMargin);
    put(out, "maintenanceMargin", metrics.maintenanceMargin);
    put(out, "netLiquidation", metrics.netLiquidation);
    put(out, "cashWithoutLoan", metrics.cashWithoutLoan);
    put(out, "stockBuyingPower", metrics.stockBuyingPower);
    put(out, "settledFunds", metrics.settledFunds);
    put(out, "dayClosedPl", metrics.dayClosedPl);
    put(out, "dayNetPl", metrics.dayNetPl);
    put(out, "dayOpenPl", metrics.dayOpenPl);
    return out;
}

json account_json(const Account& account) {
    // The id is written unconditionally. The doubled braces matter: nlohmann reads a list of pairs
    // that each start with a string as an object, so an id of DU111 gives {"id":"DU111"}.
    json out = {{"id", account.id}};
    put(out, "accountCode", account.accountCode);
    put(out, "paperMoney", account.paperMoney);
    put(out, "cashType", account.cashType);
    put(out, "tradeAssetTypes", account.tradeAssetTypes);
    put(out, "currency", account.currency);
    return out;
}

// Applies item_json to the items in the order given, so the output shows the order the event
// carried. An empty vector yields [] and not null.
template <typename T, typename F>
json list_json(const std::vector<T>& items, F item_json) {
    json out = json::array();
    for (const T& item : items) {
        out.push_back(item_json(item));
    }
    return out;
}

json request_json(const ShortLocateRequest& request) {
    json out = {{"id", request.id},
                {"symbol", request.symbol},
                {"destination", request.destination},
                {"createdAt", request.createdAt},
                {"quantity", request.quantity},
                {"status", std::string(to_string(request.status))}};
    // The four quote values appear together or not at all, so an absent quote cannot be mistaken
    // for a rate or cost of zero.
    if (request.quote) {
        out["quote"] = {{"expiresAt", request.quote->expiresAt},
                        {"availableQuantity", request.quote->availableQuantity},
                        {"rate", request.quote->rate},
                        {"totalCost", request.quote->totalCost}};
    }
    return out;
}

}  // namespace

// The generic lambda is instantiated once per alternative. decay_t strips the const from the
// deduced type; without it no is_same_v test would match and every event would fall to the last
// branch. if constexpr then discards the other branches, which need not compile for an alternative
// that lacks their members.
json event_json(const BrokerEvent& event) {
    return std::visit(
        [](const auto& e) -> json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::Accounts>) {
                json out = {{"event", "Accounts"},
                            {"accounts", list_json(e.accounts, account_json)}};
                if (e.current) {
                    out["current"] = account_json(*e.current);
                }
                return out;
            } else if constexpr (std::is_same_v<E, event::AccountSwitched>) {
                return {{"event", "AccountSwitched"}, {"accountId", e.accountId}};
            } else if constexpr (std::is_same_v<E, event::AccountMetrics>) {
                return {{"event", "AccountMetrics"},
                        {"accountId", e.accountId},
                        {"metrics", metrics_json(e.metrics)}};
            } else if constexpr (std::is_same_v<E, event::Orders>) {
                return {{"event", "Orders"},
                        {"accountId", e.accountId},
                        {"orders", list_json(e.orders, order_json)}};
            } else if constexpr (std::is_same_v<E, event::Positions>) {
                return {{"event", "Positions"},
                        {"accountId", e.accountId},
                        {"positions", list_json(e.positions, position_json)}};
            } else if constexpr (std::is_same_v<E, event::Instruments>) {
                return {{"event", "Instruments"},
                        {"instruments", list_json(e.instruments, instrument_json)}};
            } else if constexpr (std::is_same_v<E, event::PriceUpdate>) {
                // Built as an object first, because put needs an existing json to add to and
                // leaves out a price that is absent.
                json quote = {{"symbol", e.quote.symbol}};
                put(quote, "bid", e.quote.bid);
                put(quote, "ask", e.quote.ask);
                put(quote, "last", e.quote.last);
                put(quote, "time", e.quote.time);
                return {{"event", "PriceUpdate"}, {"quote", quote}};
            } else if constexpr (std::is_same_v<E, event::ShortLocateDestinations>) {
                return {{"event", "ShortLocateDestinations"}, {"destinations", e.destinations}};
            } else if constexpr (std::is_same_v<E, event::ShortLocateUpdate>) {
                return {{"event", "ShortLocateUpdate"}, {"request", request_json(e.request)}};
            } else {
                // Takes whatever the tests above did not name, so an alternative added to
                // BrokerEvent compiles without a branch of its own and is reported as Tick until
                // it gets one.
                return {{"event", "Tick"}};
            }
        },
        event);
}

}  // namespace quenda::testing
