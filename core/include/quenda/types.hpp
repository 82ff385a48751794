#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenda/compact_text.hpp"
#include "quenda/error.hpp"

// Broker-neutral records. Field names are the members' JSON names on the DXtrade wire. The records
// a session keeps by the hundred thousand (positions, instruments) hold their texts compactly.

namespace quenda {

/// A JSON value this client passes through without reading, kept as its compact text.
struct RawJson {
    CompactText text;

    bool operator==(const RawJson&) const = default;
};

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;

    bool operator==(const OrderLeg&) const = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> finalStatus;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> timeInForce;
    std::optional<RawJson> instruments;
    std::optional<std::int64_t> createdTime;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::int64_t> lastFillTime;

    bool operator==(const Order&) const = default;
};

struct PositionKey {
    OptionalText instrumentId;
    OptionalText positionCode;

    bool operator==(const PositionKey&) const = default;
};

struct Position {
    OptionalText uid;
    OptionalText accountId;
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modifiedTime;
    OptionalText userLogin;
    std::optional<RawJson> takeProfit;
    std::optional<RawJson> stopLoss;
    OptionalText symbol;

    bool operator==(const Position&) const = default;
};

struct Instrument {
    OptionalText id;
    OptionalText symbol;
    OptionalText description;
    OptionalText type;
    OptionalText subtype;
    OptionalText currency;
    std::optional<std::int32_t> currencyPrecision;
    std::optional<std::int32_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<std::int32_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    OptionalText tradingHours;
    std::optional<std::map<std::string, std::string>> additionalFields;

    bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;

    bool operator==(const AccountMetrics&) const = default;
};

/// One trading account; built by the backends, no JSON form of its own.
struct Account {
    std::string id;
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;

    bool operator==(const Account&) const = default;
};

struct PriceQuote {
    std::string symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;  ///< epoch milliseconds

    bool operator==(const PriceQuote&) const = default;
};

struct SymbolSuggest {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;

    bool operator==(const SymbolSuggest&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

/// The variant name, e.g. "Quoted".
std::string_view to_string(ShortLocateStatus status);

struct ShortLocateQuote {
    std::string expiresAt;
    std::int64_t availableQuantity = 0;
    double rate = 0.0;
    double totalCost = 0.0;

    bool operator==(const ShortLocateQuote&) const = default;
};

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    std::string createdAt;
    std::optional<ShortLocateQuote> quote;
    std::int64_t quantity = 0;
    ShortLocateStatus status = ShortLocateStatus::Pending;

    bool operator==(const ShortLocateRequest&) const = default;
};

/// Pretty JSON (two-space indentation) of an order with its legs, members in declaration order;
/// `instruments` and the three epoch-millisecond members are not written. Absent values and
/// non-finite reals are written as null; reals in their shortest form, integral ones keeping ".0".
std::string encode_order_pretty(const Order& order);

/// Epoch milliseconds (negative allowed, floored) as "%Y-%m-%dT%H:%M:%SZ"; empty text when out of
/// the calendar's range.
std::string epoch_ms_to_iso(std::int64_t ms);

}  // namespace quenda
