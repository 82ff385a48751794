/*
 * Checks the plain-text status, positions, orders and accounts reports character by character.
 * Each case is a list of broker events, which expect_reports applies in order to a new AppState
 * before it calls the report function on that state and compares the whole text. The small
 * builders above each test fill only the fields the reports need and leave the rest empty, since
 * how missing values print is a large part of what is checked. Spaces in the expected strings are
 * significant.
 */
#include "reports.hpp"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::cli {
namespace {

// `events` may be empty, which tests the report on an untouched state; `name` only labels a failed
// comparison.
struct ReportCase {
    const char* name;
    std::vector<BrokerEvent> events;
    std::string expected;
};

void expect_reports(const std::function<std::string(const AppState&)>& report,
                    const std::vector<ReportCase>& cases) {
    test::CapturedDiagnostics quiet(false);
    for (const auto& c : cases) {
        // A new state for each case keeps events of one row from showing up in the next.
        AppState state;
        for (const auto& event : c.events) {
            state.apply(event);
        }
        EXPECT_EQ(report(state), c.expected) << c.name;
    }
}

Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.accountCode = std::move(code);
    a.paperMoney = paper;
    return a;
}

// Lists the account and also makes it the current one, which is the one the status report
// describes.
event::Accounts current(Account a) {
    return event::Accounts{{a}, a};
}

TEST(Reports, Status) {
    Account full = account("ACC-1", "C1", true);
    full.currency = "USD";
    AccountMetrics all;
    // The values are chosen for rounding to two decimals. 1234567890.125 is exact in binary, a
    // true tie, and goes to the even digit: .12. 12.345 is stored slightly above the half and
    // gives 12.35, while 1.005 further down is stored slightly below and gives 1.00.
    all.equity = 10500.456;
    all.cashWithoutLoan = 9000.0;
    all.availableFunds = 8000.5;
    all.openPl = -12.345;
    all.initialMargin = 1234567890.125;
    all.maintenanceMargin = 1.0;  // not part of the report
    AccountMetrics equity_only;
    equity_only.equity = 1.005;
    AccountMetrics not_numbers;
    not_numbers.equity = std::numeric_limits<double>::quiet_NaN();
    not_numbers.openPl = -std::numeric_limits<double>::infinity();

    // Missing data drops its line or block: no current account means no account lines, no metrics
    // means no metrics heading, and an unset metric has no row. NaN and infinity are set values
    // and do print. A missing code shows as "?", and a missing paper flag reads as Live, the same
    // as false. Amounts are right-aligned to a common edge, which the 13 characters of
    // 1234567890.12 overrun by one.
    expect_reports(
        status_report,
        {
            {"empty state", {}, "=== Account Status ===\n\nPositions: 0\nOrders:    0\n"},
            {"account without code, paper flag or currency",
             {current(account("X", std::nullopt, std::nullopt))},
             "=== Account Status ===\n"
             "Account:  X (?)\n"
             "Type:     Live\n"
             "\n"
             "Positions: 0\n"
             "Orders:    0\n"},
            {"explicit live account",
             {current(account("X", "Y", false))},
             "=== Account Status ===\n"
             "Account:  X (Y)\n"
             "Type:     Live\n"
             "\n"
             "Positions: 0\n"
             "Orders:    0\n"},
            {"full account and metrics",
             {current(full), event::AccountMetrics{all, "ACC-1"},
              event::Positions{"", {Position{}, Position{}}}, event::Orders{"", {Order{}}}},
             "=== Account Status ===\n"
             "Account:  ACC-1 (C1)\n"
             "Type:     Paper\n"
             "Currency: USD\n"
             "\n"
             "--- Metrics ---\n"
             "Equity:              10500.46\n"
             "Cash Balance:         9000.00\n"
             "Available Funds:      8000.50\n"
             "Open P&L:              -12.35\n"
             "Initial Margin:  1234567890.12\n"
             "\n"
             "Positions: 2\n"
             "Orders:    1\n"},
            {"metrics with equity only and no account",
             {event::AccountMetrics{equity_only, ""}},
             "=== Account Status ===\n"
             "\n"
             "--- Metrics ---\n"
             "Equity:                  1.00\n"
             "\n"
             "Positions: 0\n"
             "Orders:    0\n"},
            {"values that are not numbers",
             {event::AccountMetrics{not_numbers, ""}},
             "=== Account Status ===\n"
             "\n"
             "--- Metrics ---\n"
             "Equity:                   NaN\n"
             "Open P&L:                -inf\n"
             "\n"
             "Positions: 0\n"
             "Orders:    0\n"},
        });
}

// Cost comes before cost basis, the same order as the report's columns. Both have the same type,
// so the compiler would not notice them swapped.
Position position(std::optional<std::string> symbol, std::optional<PositionKey> key,
                  std::optional<double> quantity, std::optional<double> cost,
                  std::optional<double> cost_basis) {
    Position p;
    p.symbol = std::move(symbol);
    p.positionKey = std::move(key);
    p.quantity = quantity;
    p.cost = cost;
    p.costBasis = cost_basis;
    return p;
}

TEST(Reports, Positions) {
    const std::string header =
        "Symbol          Qty         Cost   Cost Basis\n"
        "----------------------------------------------\n";
    // The first column shows the symbol, else the second part of the position key, else "?".
    // Missing numbers print as zero. Quantities have one decimal: -2.25 is an exact tie and goes
    // to the even -2.2, while 0.05 is stored slightly above the half and becomes 0.1. A small
    // negative cost such as -0.004 keeps its sign as -0.00. Fields wider than their column are not
    // cut. In the last case the symbol is three characters in four bytes, so padding by bytes
    // would shift the row by one.
    expect_reports(
        positions_report,
        {
            {"no positions", {}, "No open positions.\n"},
            {"symbol sources and missing numbers",
             {event::Positions{
                 "",
                 // 150.005 is 150.00499... in binary and rounds down.
                 {position("AAPL", PositionKey{"1", "P0"}, 100.0, 15000.5, 150.005),
                  position(std::nullopt, PositionKey{"2", "P1"}, -2.25, std::nullopt, 0.0),
                  position(std::nullopt, PositionKey{"3", std::nullopt}, std::nullopt, 1.0,
                           std::nullopt),
                  position(std::nullopt, std::nullopt, 0.05, -0.004, 2.0),
                  position("VERYLONGSYMBOL", std::nullopt, 123456789.0, 1.0, 1.0)}}},
             header + "AAPL          100.0     15000.50       150.00\n"
                      "P1             -2.2         0.00         0.00\n"
                      "?               0.0         1.00         0.00\n"
                      "?               0.1        -0.00         2.00\n"
                      "VERYLONGSYMBOL 123456789.0         1.00         1.00\n"},
            {"non-ASCII symbol pads by characters",
             {event::Positions{"", {position("\xc3\x89TA", std::nullopt, 1.0, 1.0, 1.0)}}},
             header + "\xc3\x89TA             1.0         1.00         1.00\n"},
        });
}

OrderLeg leg(std::optional<double> quantity, std::optional<double> price) {
    OrderLeg l;
    l.quantity = quantity;
    l.price = price;
    return l;
}

// Instrument, side, type and status are fixed, so rows differ only in where quantity and price
// come from. No legs at all and an empty list of legs are separate inputs, and both are tested.
Order order(std::optional<std::vector<OrderLeg>> legs, std::optional<double> quantity,
            std::optional<double> limit_price) {
    Order o;
    o.instrument = "EURUSD";
    o.side = "BUY";
    o.type = "LIMIT";
    o.status = "WORKING";
    o.legs = std::move(legs);
    o.quantity = quantity;
    o.limitPrice = limit_price;
    return o;
}

TEST(Reports, Orders) {
    const std::string header =
        "Symbol       Side     Type      Qty      Price     Status\n"
        "----------------------------------------------------------\n";
    // Every optional field stays empty, so this order shows the placeholder of each column.
    Order bare;
    Order long_symbol = order(std::nullopt, 5.0, 1.5);
    long_symbol.instrument = "VERYLONGSYMBOL";
    // Quantity and price are looked up separately: first in the first leg, then in the order, then
    // zero. A leg with quantity 6.0 and no price, on an order with 4.0 and 8.0, therefore shows
    // 6.0 and 8.00. Later legs are ignored, as the 1.0 and 2.0 of the first order row show. Prices
    // have two decimals, so 1.08555 prints as 1.09. The 14-character symbol exceeds its ten
    // columns and pushes the rest of its row four to the right.
    expect_reports(
        orders_report,
        {
            {"no orders", {}, "No pending orders.\n"},
            {"first leg carries the values, the order's own are ignored",
             {event::Orders{
                 "",
                 {order(std::vector<OrderLeg>{leg(10000.0, 1.08555), leg(1.0, 2.0)}, 99.0, 99.0)}}},
             header + "EURUSD        BUY    LIMIT  10000.0       1.09    WORKING\n"},
            // Interactive Brokers orders have no legs: their own quantity and limit price show.
            {"no legs, empty legs, leg without values",
             {event::Orders{"",
                            {order(std::nullopt, 25.0, 101.5),
                             order(std::vector<OrderLeg>{}, 3.0, std::nullopt),
                             order(std::vector<OrderLeg>{leg(std::nullopt, 7.25)}, 4.0, 8.0),
                             order(std::vector<OrderLeg>{leg(6.0, std::nullopt)}, 4.0, 8.0)}}},
             header + "EURUSD        BUY    LIMIT     25.0     101.50    WORKING\n"
                      "EURUSD        BUY    LIMIT      3.0       0.00    WORKING\n"
                      "EURUSD        BUY    LIMIT      4.0       7.25    WORKING\n"
                      "EURUSD        BUY    LIMIT      6.0       8.00    WORKING\n"},
            {"nothing known",
             {event::Orders{"", {bare}}},
             header + "?               ?        ?      0.0       0.00          ?\n"},
            {"long symbol shifts the row",
             {event::Orders{"", {long_symbol}}},
             header + "VERYLONGSYMBOL    BUY    LIMIT      5.0       1.50    WORKING\n"},
        });
}

TEST(Reports, Accounts) {
    Account fx = account("A1", "CODE1", true);
    fx.tradeAssetTypes = std::vector<std::string>{"FX", "CFD"};
    Account live = account("A2", std::nullopt, std::nullopt);
    // The list is set but empty. The space before the asset types is still printed, so the
    // expected row for A2 ends in a blank after "Live".
    live.tradeAssetTypes = std::vector<std::string>{};
    Account stocks = account("A3", "C3", false);
    stocks.tradeAssetTypes = std::vector<std::string>{"STOCK"};
    // The star marks the row of the current account, and without a current account no row has one.
    // Unlike positions and orders, an empty list still prints the heading instead of a sentence.
    expect_reports(accounts_report, {
                                        {"no accounts", {}, "=== Accounts ===\n"},
                                        {"current account marked",
                                         {event::Accounts{{fx, live, stocks}, fx}},
                                         "=== Accounts ===\n"
                                         "  A1 (CODE1) - Paper FX, CFD *\n"
                                         "  A2 (?) - Live \n"
                                         "  A3 (C3) - Live STOCK\n"},
                                        {"no current account",
                                         {event::Accounts{{stocks}, std::nullopt}},
                                         "=== Accounts ===\n"
                                         "  A3 (C3) - Live STOCK\n"},
                                    });
}

}  // namespace
}  // namespace quenda::cli
