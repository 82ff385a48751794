/*
 * Checks the translation between TWS messages and the program's own types, in both directions.
 * Incoming orders, positions, account values and contracts become plain structs, with fields left
 * empty where TWS gives nothing usable. Outgoing orders go through order_to_ibkr, which either
 * builds a TWS order or refuses with a config error. Account summaries take two steps:
 * add_summary_item collects values for one account, then metrics_from_summary reads them, and
 * metrics_with_pnl may replace the profit fields afterwards.
 */
#include "ibkr/types.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quenda::ibkr {
namespace {

TEST(IbkrTypes, AccountFromId) {
    const Account paper = account_from_ibkr("DUABC");
    EXPECT_EQ(paper.id, "DUABC");
    EXPECT_EQ(paper.accountCode, "DUABC");
    EXPECT_EQ(paper.paperMoney, true);
    EXPECT_EQ(paper.currency, "USD");
    EXPECT_EQ(paper.cashType, std::nullopt);
    EXPECT_EQ(paper.tradeAssetTypes, std::nullopt);
    // The "DU" prefix that marks a paper account is matched with its case, so "du123" counts as
    // live. An empty id does too.
    EXPECT_EQ(account_from_ibkr("du123").paperMoney, false);
    EXPECT_EQ(account_from_ibkr("U123").paperMoney, false);
    EXPECT_EQ(account_from_ibkr("").paperMoney, false);
}

TEST(IbkrTypes, NormalizeOrderStatus) {
    // Known names are matched exactly and mapped. Others are only upper-cased, as "submitted"
    // shows by becoming SUBMITTED and not WORKING. The upper-casing follows Unicode, so one
    // character may turn into two, as in "straße", and a byte that is not valid UTF-8 stays as it
    // is.
    const std::pair<std::string, std::string> cases[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        {"PendingCancel", "PENDINGCANCEL"},
        {"submitted", "SUBMITTED"},
        {"", ""},
        {"straße", "STRASSE"},
        {"ﬁlled é", "FILLED É"},
        {"ǆ", "Ǆ"},
        {"bad\xff", "BAD\xff"},
    };
    for (const auto& [status, normalized] : cases) {
        EXPECT_EQ(normalize_order_status(status), normalized) << status;
    }
}

// An open order for 100 AAPL with no prices set. Its own status, PreSubmitted, is what the result
// shows when no separate status item is given.
tws::OpenOrder open_order(std::string order_type, std::string action, std::string tif) {
    tws::OpenOrder item;
    item.order_id = 42;
    item.contract.symbol = "AAPL";
    item.order.action = std::move(action);
    item.order.total_quantity = 100;
    item.order.order_type = std::move(order_type);
    item.order.tif = std::move(tif);
    item.order.account = "DU111";
    item.state.status = "PreSubmitted";
    return item;
}

TEST(IbkrTypes, OrderFromOpenOrderAlone) {
    tws::OpenOrder item = open_order("LMT", "BUY", "GTC");
    item.order.lmt_price = 150.25;
    // Null means that no status item has arrived, so the status comes from the open order and the
    // filled, remaining and average fields stay empty.
    const Order order = order_from_ibkr(item, nullptr);
    Order expected;
    expected.account = "DU111";
    expected.orderId = "42";
    expected.orderChainId = "42";
    expected.instrument = "AAPL";
    expected.type = "LIMIT";
    expected.side = "BUY";
    expected.tif = "GTC";
    expected.timeInForce = "GTC";
    expected.status = "PENDING";
    expected.quantity = 100;
    expected.limitPrice = 150.25;
    EXPECT_EQ(order, expected);
}

TEST(IbkrTypes, OrderTypeSideAndTimeInForce) {
    struct Case {
        const char* order_type;
        const char* action;
        const char* tif;
        const char* type;
        const char* side;
        const char* time_in_force;
    };
    // Order types without a mapping, such as TRAIL and MOC, keep their name. SSHORT becomes SELL,
    // and a time in force other than DAY, GTC, IOC or GTD is shown as DAY.
    const Case cases[] = {
        {"MKT", "BUY", "DAY", "MARKET", "BUY", "DAY"},
        {"LMT", "SELL", "IOC", "LIMIT", "SELL", "IOC"},
        {"STP", "SSHORT", "GTD", "STOP", "SELL", "GTD"},
        {"STP LMT", "SSHORT", "OPG", "STOP_LIMIT", "SELL", "DAY"},
        {"TRAIL", "buy", "FOK", "TRAIL", "SELL", "DAY"},
        {"MOC", "BUY", "gtc", "MOC", "BUY", "DAY"},
    };
    for (const Case& c : cases) {
        const Order order = order_from_ibkr(open_order(c.order_type, c.action, c.tif), nullptr);
        EXPECT_EQ(order.type, c.type) << c.order_type;
        EXPECT_EQ(order.side, c.side) << c.action;
        // Both fields hold the same converted value and must stay in step.
        EXPECT_EQ(order.tif, c.time_in_force) << c.tif;
        EXPECT_EQ(order.timeInForce, c.time_in_force) << c.tif;
        EXPECT_EQ(order.limitPrice, std::nullopt);
    }
}

TEST(IbkrTypes, OrderStatusItemWins) {
    tws::OrderStatus status;
    status.order_id = 42;
    status.status = "PendingCancel";
    status.filled = 30;
    status.remaining = 70;
    status.avg_fill_price = 0;
    // The open order says PreSubmitted, which would read PENDING, but the status item takes
    // precedence.
    Order order = order_from_ibkr(open_order("MKT", "BUY", "DAY"), &status);
    EXPECT_EQ(order.status, "PENDINGCANCEL");
    EXPECT_EQ(order.filledQuantity, 30);
    EXPECT_EQ(order.remainingQuantity, 70);
    // An average fill price of 0 means that there is none yet, so the field stays empty.
    EXPECT_EQ(order.averagePrice, std::nullopt);

    status.status = "Filled";
    status.avg_fill_price = 187.5;
    order = order_from_ibkr(open_order("MKT", "BUY", "DAY"), &status);
    EXPECT_EQ(order.status, "FILLED");
    EXPECT_EQ(order.averagePrice, 187.5);
}

// The contract is fixed at id 42 and symbol XYZ, so the tests vary only what decides whether a
// position is kept and what it cost.
tws::Position position_item(std::string account, double position, double avg_cost) {
    tws::Position item;
    item.account = std::move(account);
    item.contract.con_id = 42;
    item.contract.symbol = "XYZ";
    item.position = position;
    item.avg_cost = avg_cost;
    return item;
}

TEST(IbkrTypes, ShortPosition) {
    const auto position = position_from_ibkr(position_item("DU111", -20, 12.5), "DU111");
    ASSERT_TRUE(position);
    Position expected;
    // Built from the account and the contract id, which keeps the same contract apart in two
    // accounts.
    expected.uid = "DU111-42";
    expected.accountId = "DU111";
    expected.positionKey = PositionKey{"42", "XYZ"};
    expected.symbol = "XYZ";
    expected.quantity = -20;
    // The cost uses the size without its sign: 20 × 12.5 = 250, while the quantity stays -20. The
    // cost basis is the price per unit.
    expected.cost = 250;
    expected.costBasis = 12.5;
    EXPECT_EQ(*position, expected);
}

TEST(IbkrTypes, PositionsSkipped) {
    // A closed position, another account and an account that differs only in case are all skipped.
    EXPECT_EQ(position_from_ibkr(position_item("DU111", 0, 12.5), "DU111"), std::nullopt);
    EXPECT_EQ(position_from_ibkr(position_item("DU222", 5, 12.5), "DU111"), std::nullopt);
    EXPECT_EQ(position_from_ibkr(position_item("du111", 5, 12.5), "DU111"), std::nullopt);
    // NaN is not equal to 0, so an unset quantity does not count as a closed position and the item
    // is kept.
    const auto unset = position_from_ibkr(position_item("DU111", std::nan(""), 12.5), "DU111");
    ASSERT_TRUE(unset);
    EXPECT_TRUE(std::isnan(*unset->quantity));
}

TEST(IbkrTypes, ParseReal) {
    const double inf = std::numeric_limits<double>::infinity();
    // The whole text must be a number: spaces, thousands separators, hex and a second sign are
    // refused. A value too large for a double, such as 1e400, becomes infinity instead of failing.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"250.50", 250.5},
        {"240", 240.0},
        {"-1.5", -1.5},
        {"+2", 2.0},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"inf", inf},
        {"-infinity", -inf},
        {"1e400", inf},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,000", std::nullopt},
        {"+-1", std::nullopt},
        {"INDIVIDUAL", std::nullopt},
        {"nan(1)", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_real(text), value) << text;
    }
    // Kept out of the table because NaN never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(*parse_real("NaN")));
}

tws::AccountSummary summary_item(std::string account, std::string tag, std::string value) {
    return tws::AccountSummary{1, std::move(account), std::move(tag), std::move(value), "USD"};
}

TEST(IbkrTypes, SummaryKeepsOnlyTheAskedAccountAndTheLastValue) {
    SummaryValues values;
    // Belongs to another account than the one asked for, so it must leave no value behind.
    add_summary_item(values, summary_item("DU111", "NetLiquidation", "999"), "DU222");
    // The account matches but the value is not a number. With nothing else collected there are no
    // metrics at all, rather than an empty set.
    add_summary_item(values, summary_item("DU222", "AccountType", "INDIVIDUAL"), "DU222");
    EXPECT_EQ(metrics_from_summary(values), std::nullopt);

    add_summary_item(values, summary_item("DU222", "NetLiquidation", "100"), "DU222");
    // Replaces the 100 before it, since the last value for a tag counts.
    add_summary_item(values, summary_item("DU222", "NetLiquidation", "250.50"), "DU222");
    add_summary_item(values, summary_item("DU222", "EquityWithLoanValue", "240"), "DU222");
    add_summary_item(values, summary_item("DU222", "RealizedPnL", "-3"), "DU222");
    const auto metrics = metrics_from_summary(values);
    ASSERT_TRUE(metrics);
    AccountMetrics expected;
    expected.netLiquidation = 250.5;
    expected.equity = 240;
    expected.dayClosedPl = -3;
    EXPECT_EQ(*metrics, expected);
}

TEST(IbkrTypes, SummaryFieldTable) {
    SummaryValues values;
    // A different number for each tag, so two fields that were swapped would show up in the
    // comparison.
    const std::pair<const char*, double> tags[] = {
        {"AvailableFunds", 1}, {"UnrealizedPnL", 2},  {"EquityWithLoanValue", 3},
        {"InitMarginReq", 4},  {"MaintMarginReq", 5}, {"NetLiquidation", 6},
        {"TotalCashValue", 7}, {"BuyingPower", 8},    {"RealizedPnL", 9},
        {"SettledCash", 10},   {"Leverage", 11},
    };
    for (const auto& [tag, value] : tags) {
        values[tag] = value;
    }
    // Filled by position, so it depends on the order in which AccountMetrics declares its members.
    // SettledCash and Leverage were given 10 and 11, but neither number appears: those tags feed
    // no field.
    const AccountMetrics expected{1,           2, 3, 4, 5, 6, 7, 8, std::nullopt, 9, std::nullopt,
                                  std::nullopt};
    EXPECT_EQ(metrics_from_summary(values), expected);
}

TEST(IbkrTypes, PnlOverridesSummaryFields) {
    // Fields that are set here and missing from `expected` must be cleared by the merge:
    // settledFunds and dayOpenPl do not survive, while netLiquidation does.
    AccountMetrics summary;
    summary.netLiquidation = 1000;
    summary.openPl = 1;
    summary.dayClosedPl = 2;
    summary.settledFunds = 3;
    summary.dayOpenPl = 4;
    AccountMetrics expected;
    expected.netLiquidation = 1000;
    expected.openPl = 12.5;
    expected.dayClosedPl = 0;
    expected.dayNetPl = -7;
    // The values -7 and 12.5 go to dayNetPl and openPl. The missing last value makes dayClosedPl 0
    // and does not let the summary's 2 stand.
    EXPECT_EQ(metrics_with_pnl(summary, tws::Pnl{1, -7, 12.5, std::nullopt}), expected);

    AccountMetrics bare;
    bare.dayClosedPl = 3;
    // Without a summary the result holds only what the profit item brings, and its missing values
    // leave openPl and dayNetPl empty.
    EXPECT_EQ(metrics_with_pnl(std::nullopt, tws::Pnl{1, std::nullopt, std::nullopt, 3}), bare);
}

TEST(IbkrTypes, SecurityTypeNames) {
    // Codes are matched with their case, so "stk" is unknown. An unknown code is kept inside
    // Other("..."), with quotes, backslashes and newlines escaped so that the name stays on one
    // line.
    const std::pair<const char*, const char*> cases[] = {
        {"STK", "Stock"},
        {"OPT", "Option"},
        {"FUT", "Future"},
        {"IND", "Index"},
        {"FOP", "FuturesOption"},
        {"CASH", "ForexPair"},
        {"BAG", "Spread"},
        {"WAR", "Warrant"},
        {"BOND", "Bond"},
        {"CMDTY", "Commodity"},
        {"NEWS", "News"},
        {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},
        {"CFD", "CFD"},
        {"IOPT", "Other(\"IOPT\")"},
        {"stk", "Other(\"stk\")"},
        {"", "Other(\"\")"},
        {"A\"B\\C\n", "Other(\"A\\\"B\\\\C\\n\")"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(security_type_name(code), name) << code;
    }
}

TEST(IbkrTypes, SuggestFromDescription) {
    tws::ContractDescription description;
    description.contract.con_id = 265598;
    description.contract.symbol = "AAPL";
    description.contract.sec_type = "STK";
    description.derivative_sec_types = {"OPT", "WAR"};
    // The derivative types set above have no part in the result, and an empty description becomes
    // nullopt instead of an empty text.
    EXPECT_EQ(suggest_from_ibkr(description),
              (SymbolSuggest{"265598", "AAPL", std::nullopt, "Stock"}));
    description.contract.description = "APPLE INC";
    EXPECT_EQ(suggest_from_ibkr(description).description, "APPLE INC");
}

TEST(IbkrTypes, InstrumentFromDetails) {
    tws::ContractDetails details;
    details.contract.con_id = 265598;
    details.contract.symbol = "AAPL";
    details.contract.sec_type = "STK";
    details.contract.currency = "USD";
    details.long_name = "APPLE INC";
    details.min_tick = 0.01;
    details.trading_hours = {"20240102:0400-20240102:2000", "20240103:CLOSED"};
    Instrument expected;
    expected.id = "265598";
    expected.symbol = "AAPL";
    expected.description = "APPLE INC";
    expected.type = "Stock";
    expected.currency = "USD";
    expected.priceIncrement = 0.01;
    // The separate trading sessions are joined with "; " into one text.
    expected.tradingHours = "20240102:0400-20240102:2000; 20240103:CLOSED";
    EXPECT_EQ(instrument_from_ibkr(details), expected);

    // The contract's own description is preferred. The long name "APPLE INC" is still set and was
    // used above only because this one was empty.
    details.contract.description = "Apple";
    details.contract.multiplier = "100";
    // A smallest price step of 0 and an empty list of hours both mean unknown, so the fields come
    // out empty.
    details.min_tick = 0;
    details.trading_hours.clear();
    const Instrument other = instrument_from_ibkr(details);
    EXPECT_EQ(other.description, "Apple");
    EXPECT_EQ(other.multiplier, 100);
    EXPECT_EQ(other.priceIncrement, std::nullopt);
    EXPECT_EQ(other.tradingHours, std::nullopt);

    // A multiplier that cannot be read is dropped, and the instrument is still returned.
    details.contract.multiplier = "x";
    EXPECT_EQ(instrument_from_ibkr(details).multiplier, std::nullopt);
}

TEST(IbkrTypes, ParseOrderId) {
    // The whole text must be a decimal number, with at most one sign, that fits in 32 bits. Both
    // limits are accepted and one step beyond either is refused, not wrapped around. Leading zeros
    // are allowed, so "007" is 7.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"4.2", std::nullopt},
        {"+-4", std::nullopt},
        {"0x2A", std::nullopt},
    };
    for (const auto& [text, id] : cases) {
        EXPECT_EQ(parse_order_id(text), id) << '"' << text << '"';
    }
}

TEST(IbkrTypes, OrderToIbkr) {
    // The price 99.5 is given on purpose: a market order must leave it out, as checked below.
    const auto market = order_to_ibkr("BUY", 10, "MARKET", 99.5, "GTC", "DU111");
    ASSERT_TRUE(market);
    EXPECT_EQ(market->action, "BUY");
    EXPECT_EQ(market->total_quantity, 10);
    EXPECT_EQ(market->order_type, "MKT");
    EXPECT_EQ(market->lmt_price, std::nullopt);
    EXPECT_EQ(market->tif, "GTC");
    EXPECT_EQ(market->account, "DU111");

    const auto limit = order_to_ibkr("SELL", 5, "LIMIT", 150.25, "IOC", "DU111");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->order_type, "LMT");
    EXPECT_EQ(limit->lmt_price, 150.25);
    EXPECT_EQ(limit->tif, "IOC");

    const std::pair<const char*, const char*> sides[] = {
        {"BUY", "BUY"}, {"SELL", "SELL"}, {"sell", "SELL"}, {"SHORT", "SELL"}, {"buy", "SELL"}};
    for (const auto& [side, action] : sides) {
        // The order is read straight from the result, which holds because a MARKET order needs no
        // price and is accepted.
        EXPECT_EQ(order_to_ibkr(side, 1, "MARKET", std::nullopt, "DAY", "")->action, action);
    }
    // GTD is shown on incoming orders but sent as DAY here, as is everything else except GTC and
    // IOC.
    const std::pair<const char*, const char*> tifs[] = {{"DAY", "DAY"}, {"GTC", "GTC"},
                                                        {"IOC", "IOC"}, {"GTD", "DAY"},
                                                        {"gtc", "DAY"}, {"", "DAY"}};
    for (const auto& [tif, sent] : tifs) {
        EXPECT_EQ(order_to_ibkr("BUY", 1, "MARKET", std::nullopt, tif, "")->tif, sent);
    }
}

TEST(IbkrTypes, OrderToIbkrRefusals) {
    // Order types are matched with their case, so "market" is refused. The stop types are refused
    // even with a price, although incoming orders of those types are understood.
    const std::tuple<const char*, std::optional<double>, const char*> cases[] = {
        {"LIMIT", std::nullopt, "Limit price required for LIMIT orders"},
        {"market", std::nullopt, "Unsupported order type: market"},
        {"STOP", 10.0, "Unsupported order type: STOP"},
        {"STOP_LIMIT", 10.0, "Unsupported order type: STOP_LIMIT"},
    };
    for (const auto& [type, price, text] : cases) {
        const auto order = order_to_ibkr("BUY", 1, type, price, "DAY", "DU111");
        ASSERT_FALSE(order) << type;
        // Compares kind and text together, so each refusal has to be a config error with exactly
        // this wording.
        EXPECT_EQ(order.error(), Error::config(text));
    }
}

TEST(IbkrTypes, ConnectFailureHints) {
    // The dash is written as an escape, which keeps the source plain ASCII.
    const std::string reset_hint =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    const std::string refused_hint =
        " \u2014 is TWS/Gateway running and accepting API connections?";
    // The hint depends on certain words in the error, matched with their case: "Connection
    // refused" gets one and "connection refused" does not. A reset during the handshake points to
    // a rejected client, while a plain "Connection reset by peer" gets no hint.
    const std::pair<std::string, std::string> cases[] = {
        {"failed to fill whole buffer", reset_hint},
        {"connection reset during the handshake", reset_hint},
        {"Connection refused (os error 111)", refused_hint},
        {"No connection could be made", refused_hint},
        {"connection refused", ""},
        {"Connection reset by peer", ""},
        {"failed to lookup address information", ""},
    };
    // The original error always stays in the message, and the hint is only added after it.
    for (const auto& [error, hint] : cases) {
        EXPECT_EQ(
            connect_failure_message("127.0.0.1:4002", 2001, error),
            "Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): " + error + hint);
    }
}

}  // namespace
}  // namespace quenda::ibkr
