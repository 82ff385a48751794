/*
 * Checks how messages are handed to the sink registered for their request id, calling the routing
 * table directly without sockets or threads. The result of deliver says whether the table has
 * consumed the message, and the recorded calls show what the sink received. Refusals end a
 * request, warnings leave it in place, and closing the table ends whatever is left.
 */
#include "market_data_routes.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tws::detail {
namespace {

/// Records every call of a sink.
struct Calls {
    std::vector<Result<MarketDataItem>> items;
    // The sink keeps a pointer to this object, which must stay alive and in place while it can be
    // called.
    MarketDataSink sink() {
        return [this](Result<MarketDataItem> item) { items.push_back(std::move(item)); };
    }
};

TEST(MarketDataRoutes, TicksGoToTheirRequestOnly) {
    MarketDataRoutes routes;
    Calls first, second;
    ASSERT_TRUE(routes.add(1, first.sink()));
    ASSERT_TRUE(routes.add(2, second.sink()));

    Message bid = TickPrice{1, kBid, 10.5, 100.0, 0};
    Message stamp = TickString{2, kLastTimestamp, "1765800000"};
    Message stray = TickSize{3, 0, 1.0};  // a request cancelled a moment ago
    EXPECT_TRUE(routes.deliver(bid));
    EXPECT_TRUE(routes.deliver(stamp));
    // True although no sink has id 3: a late tick is still market data and counts as handled,
    // without a call to another sink.
    EXPECT_TRUE(routes.deliver(stray));

    ASSERT_EQ(first.items.size(), 1u);
    EXPECT_EQ(*first.items[0], MarketDataItem(TickPrice{1, kBid, 10.5, 100.0, 0}));
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(*second.items[0], MarketDataItem(TickString{2, kLastTimestamp, "1765800000"}));
}

TEST(MarketDataRoutes, NoticesKeepOrEndTheRequest) {
    struct Case {
        std::int64_t code;
        bool keeps;
    };
    // The first three codes are passed on as notices and the request stays; the last three end it
    // with an error.
    const std::vector<Case> cases = {{2104, true}, {10167, true}, {10090, true},
                                     {354, false}, {101, false},  {200, false}};
    for (const auto& c : cases) {
        MarketDataRoutes routes;
        Calls calls;
        ASSERT_TRUE(routes.add(7, calls.sink()));
        Message notice = Notice{7, c.code, "text", ""};
        EXPECT_TRUE(routes.deliver(notice)) << c.code;
        ASSERT_EQ(calls.items.size(), 1u) << c.code;
        EXPECT_EQ(routes.has(7), c.keeps) << c.code;
        if (c.keeps) {
            EXPECT_EQ(std::get<Notice>(*calls.items[0]).code, c.code);
        } else {
            // For code 354 this expects the text "TWS error 354: text" and the code 354.
            EXPECT_EQ(calls.items[0].error(),
                      Error(ErrorKind::Server, fmt::format("TWS error {}: text", c.code),
                            static_cast<int>(c.code)));
            // An ended request is not cancelled: TWS has already forgotten it.
            EXPECT_FALSE(routes.remove(7));
        }
    }
}

TEST(MarketDataRoutes, OtherMessagesAreNotMarketData) {
    MarketDataRoutes routes;
    Calls calls;
    ASSERT_TRUE(routes.add(7, calls.sink()));
    OrderStatus filled;
    filled.order_id = 7;
    filled.status = "Filled";
    // Two notices have ids that are not registered. The order status and the Pnl do use the
    // registered 7, so the id alone must not decide.
    std::vector<Message> others = {Notice{8, 354, "another request", ""},
                                   Notice{-1, 2104, "farm", ""}, filled, Pnl{7, 1.0, {}, {}}};
    for (auto& message : others) {
        EXPECT_FALSE(routes.deliver(message));
    }
    EXPECT_TRUE(calls.items.empty());
}

TEST(MarketDataRoutes, ClosingEndsEveryRequest) {
    // One table is closed with a reason, as after a lost connection, the other without one.
    MarketDataRoutes lost, released;
    Calls lost_calls, released_calls;
    ASSERT_TRUE(lost.add(1, lost_calls.sink()));
    ASSERT_TRUE(released.add(1, released_calls.sink()));

    const Error reason(ErrorKind::Disconnected, "TWS closed the connection");
    lost.close(reason);
    released.close(std::nullopt);

    ASSERT_EQ(lost_calls.items.size(), 1u);
    EXPECT_EQ(lost_calls.items[0].error(), reason);
    EXPECT_TRUE(released_calls.items.empty());  // released by its client: no call at all
    EXPECT_FALSE(lost.has(1));
    // A closed table takes no new requests, so a sink cannot be added that would never be told of
    // the end.
    EXPECT_FALSE(lost.add(2, lost_calls.sink()));
}

}  // namespace
}  // namespace tws::detail
