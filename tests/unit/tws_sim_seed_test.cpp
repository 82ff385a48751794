// The simulator's seed files: what a good seed builds and where a bad one fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/tws/seed.hpp"

namespace sim::tws {
namespace {

TEST(TwsSimSeed, BuildsTheBookItDescribes) {
    // The text mixes the layouts a seed may have: a full-line comment, a CRLF ending, a comment
    // after a value, a blank line and doubled spaces. One bad line would fail the whole parse.
    auto book = parse_seed(
        "# accounts in TWS order\n"
        "account U7777777\r\n"
        "account DU111   # paper\n"
        "\n"
        "next-order-id 500\n"
        "contract 4242 ACME NYSE 12.50 ACME  WIDGETS CORP \n"
        "position DU111 ACME -20 12.5\n"
        "position DU111 NEWCO 3 7\n"
        "order DU111 41 SELL 20 ACME LMT 13 GTC client=19 status=PreSubmitted\n"
        "order DU111 42 BUY 1 aapl MKT DAY\n"
        "summary DU111 NetLiquidation 250.50 USD\n"
        "pnl DU111 -123.45 unset 0\n");
    ASSERT_TRUE(book) << book.error();
    EXPECT_THAT(book->accounts, ::testing::ElementsAre("U7777777", "DU111"));
    // Client 19 already owns order 41, yet its next id is 500, as the next-order-id line says.
    EXPECT_EQ(book->next_id_for(19), 500);
    // The lookup ignores case, so "acme" finds the contract seeded as ACME.
    const Contract* acme = book->find_stock("acme", "USD");
    ASSERT_NE(acme, nullptr);
    // The long name is the rest of the line: its inner double space stays and the trailing space
    // goes.
    EXPECT_EQ(acme->long_name, "ACME  WIDGETS CORP");
    EXPECT_EQ(acme->last_price, 12.5);
    ASSERT_EQ(book->positions().size(), 2u);
    EXPECT_EQ(book->positions()[0].quantity, -20);
    // NEWCO has no contract line; its position line alone makes it findable, here with an empty
    // currency.
    EXPECT_NE(book->find_stock("NEWCO", ""), nullptr);
    const Order* order = book->order(19, 41);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->limit_price, 13.0);
    EXPECT_EQ(order->status, "PreSubmitted");
    // Without client= the order belongs to client 0. Its stock, written "aapl", has no contract
    // line either and still resolves.
    ASSERT_NE(book->order(0, 42), nullptr);
    EXPECT_EQ(book->order(0, 42)->con_id, 265598);
    auto pnl = book->pnl_override("DU111");
    ASSERT_TRUE(pnl);
    EXPECT_EQ(pnl->daily, -123.45);
    // The word unset gives an empty value, while a plain 0 stays a real zero.
    EXPECT_EQ(pnl->unrealized, std::nullopt);
    EXPECT_EQ(pnl->realized, 0.0);
    const auto summary = book->summary("DU111");
    EXPECT_TRUE(std::any_of(summary.begin(), summary.end(), [](const SummaryValue& v) {
        return v.tag == "NetLiquidation" && v.value == "250.50";
    }));
}

TEST(TwsSimSeed, ReportsTheFirstBadLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"account DU1\nacount DU2\n", "line 2: unknown entry 'acount'"},
        {"account\n", "line 1: 'account' takes one account id"},
        {"next-order-id ten\n", "line 1: 'next-order-id' takes one integer"},
        {"position DU1 AAPL 1.5x 3\n", "line 1: quantity or average cost is not a number"},
        {"order DU1 7 BUY 1 AAPL\n", "line 1: 'order' needs more values"},
        {"order DU1 7 BUY 1 AAPL LMT cheap GTC\n", "line 1: the order price is not a number"},
        {"order DU1 7 BUY 1 AAPL MKT DAY owner=3\n", "line 1: unknown order option 'owner=3'"},
        {"pnl DU1 1 2\n", "line 1: 'pnl' takes account, daily, unrealized, realized"},
        {"pnl DU1 1 2 n/a\n", "line 1: P&L values are numbers or 'unset'"},
        {"contract x AAPL NASDAQ 1 APPLE\n", "line 1: contract id or last price is not a number"},
    };
    for (const auto& [text, error] : cases) {
        auto book = parse_seed(text);
        ASSERT_FALSE(book) << text;
        EXPECT_EQ(book.error(), error);
    }
}

}  // namespace
}  // namespace sim::tws
