/*
 * Checks how single market data items from TWS become partial price quotes. quote_from_tick fills
 * only the field a tick is about and gives nullopt for items that show no price. The caller owns
 * the `last` value passed in by reference: a last price is stored there, and a later trade time
 * item reads it back to repeat that price with its real time.
 */
#include "ibkr/quotes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenda::ibkr {
namespace {

// Milliseconds since the epoch. Price ticks carry no time of their own, so the quote gets this
// one.
constexpr std::int64_t kArrival = 1'765'800'000'123;

PriceQuote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last,
                 std::optional<std::int64_t> time) {
    return PriceQuote{"AAPL", bid, ask, last, time};
}

TEST(IbkrQuotes, EachTickGivesItsPartOfTheQuote) {
    struct Case {
        const char* name;
        tws::MarketDataItem item;
        std::optional<PriceQuote> expected;
    };
    // Delayed ticks fill the same fields as live ones. Prices of -1 and 0 mean that there is none,
    // so they give no quote instead of a worthless number.
    const std::vector<Case> cases = {
        {"bid", tws::TickPrice{7, tws::kBid, 201.94, 300.0, 1},
         quote(201.94, std::nullopt, std::nullopt, kArrival)},
        {"ask", tws::TickPrice{7, tws::kAsk, 201.95, 100.0, 0},
         quote(std::nullopt, 201.95, std::nullopt, kArrival)},
        {"last", tws::TickPrice{7, tws::kLast, 201.9, 100.0, 0},
         quote(std::nullopt, std::nullopt, 201.9, kArrival)},
        {"delayed bid", tws::TickPrice{7, tws::kDelayedBid, 150.25, std::nullopt, 0},
         quote(150.25, std::nullopt, std::nullopt, kArrival)},
        {"delayed ask", tws::TickPrice{7, tws::kDelayedAsk, 150.3, std::nullopt, 0},
         quote(std::nullopt, 150.3, std::nullopt, kArrival)},
        {"delayed last", tws::TickPrice{7, tws::kDelayedLast, 150.27, 5.0, 0},
         quote(std::nullopt, std::nullopt, 150.27, kArrival)},
        {"no bid available", tws::TickPrice{7, tws::kBid, -1, std::nullopt, 1}, std::nullopt},
        {"zero ask", tws::TickPrice{7, tws::kAsk, 0, 0.0, 0}, std::nullopt},
        {"high is no quote", tws::TickPrice{7, 6, 210, std::nullopt, 0}, std::nullopt},
        {"size", tws::TickSize{7, 0, 300.0}, std::nullopt},
        {"parameters", tws::TickReqParams{7, 0.01, "9c0001", 3}, std::nullopt},
        {"notice", tws::Notice{7, 10167, "Displaying delayed market data.", ""}, std::nullopt},
        {"other text tick", tws::TickString{7, 32, "ABC"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so no last price carries over from one to the next.
        std::optional<double> last;
        EXPECT_EQ(quote_from_tick("AAPL", c.item, last, kArrival), c.expected) << c.name;
    }
}

TEST(IbkrQuotes, LastTradeTimeRepeatsTheLastPriceWithThatTime) {
    std::optional<double> last;
    const tws::TickString stamp{7, tws::kLastTimestamp, "1765800000"};
    // Before any last price the time alone says nothing to show.
    EXPECT_EQ(quote_from_tick("AAPL", stamp, last, kArrival), std::nullopt);

    ASSERT_TRUE(
        quote_from_tick("AAPL", tws::TickPrice{7, tws::kLast, 201.9, 100.0, 0}, last, kArrival));
    // The call above wrote this through the reference, and the time items below depend on it.
    EXPECT_EQ(last, 201.9);
    // The stamp is in seconds and the quote in milliseconds: 1765800000 becomes 1765800000000, and
    // the arrival time is not used.
    EXPECT_EQ(quote_from_tick("AAPL", stamp, last, kArrival),
              quote(std::nullopt, std::nullopt, 201.9, 1'765'800'000'000));
    // The stored price is still there after the first stamp, so a second one repeats it with its
    // own time.
    EXPECT_EQ(quote_from_tick("AAPL", tws::TickString{7, tws::kDelayedLastTimestamp, "1765800001"},
                              last, kArrival),
              quote(std::nullopt, std::nullopt, 201.9, 1'765'800'001'000));

    // A time that is not whole epoch seconds is no time.
    for (const char* bad : {"", "17658x", "-5", "1.5", "99999999999999999999"}) {
        EXPECT_EQ(
            quote_from_tick("AAPL", tws::TickString{7, tws::kLastTimestamp, bad}, last, kArrival),
            std::nullopt)
            << bad;
    }
}

TEST(IbkrQuotes, NotSubscribedCodes) {
    EXPECT_TRUE(is_not_subscribed(354));
    EXPECT_TRUE(is_not_subscribed(10089));
    // 10167 is the notice that delayed data is being shown, so it must not be taken for a missing
    // subscription.
    for (const int code : {101, 200, 10167, 10168, 2104}) {
        EXPECT_FALSE(is_not_subscribed(code)) << code;
    }
}

}  // namespace
}  // namespace quenda::ibkr
