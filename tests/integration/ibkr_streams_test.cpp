// The background streams of an Interactive Brokers session against the gateway simulator: order
// updates, P&L metrics, position polling, and how the threads end.

#include <algorithm>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/diagnostics.hpp"
#include "quenda/ibkr/connect.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using test::ibkr_config;
using test::TwsSim;

constexpr std::string_view kBook = R"(
account DU111
account DU222
next-order-id 100
position DU111 TSLA 5 200
position DU222 AAPL 10 150
summary DU222 NetLiquidation 250.50 USD
pnl DU222 -123.45 2310.8 unset
)";

// A guard against a stream that never delivers; the streams themselves are not timed.
constexpr auto kPatience = 30s;

sim::tws::Options fast_pnl() {
    sim::tws::Options options;
    options.pnl_interval = 50ms;
    return options;
}

BrokerSession connect_quietly(const TwsSim& sim, std::int32_t client_id) {
    return test::connect_quietly(ibkr_config(sim.address(), client_id, "DU222"));
}

/// The next event of type `T`, skipping others; nullopt when the stream ended or stalled.
template <typename T>
std::optional<T> next_of(Receiver<BrokerEvent>& events) {
    while (true) {
        auto event = events.recv_timeout(kPatience);
        if (!event) {
            return std::nullopt;
        }
        if (auto* wanted = std::get_if<T>(&*event)) {
            return std::move(*wanted);
        }
    }
}

/// Waits until the capture holds `line`; false when it never came.
bool wait_for_line(const test::CapturedDiagnostics& capture, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = capture.lines();
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(IbkrStreams, OrderUpdatesAndPnlUntilDisconnect) {
    TwsSim sim(kBook, fast_pnl());
    BrokerSession session = connect_quietly(sim, 301);
    test::CapturedDiagnostics capture(false);
    auto stream = std::move(*session.streamer).start();
    ASSERT_TRUE(stream);
    Receiver<BrokerEvent>& events = stream->events;

    // P&L: the summary's metrics with the P&L item's values; realized P&L unset gives 0.
    const auto metrics = next_of<event::AccountMetrics>(events);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->accountId, "DU222");
    EXPECT_EQ(metrics->metrics.netLiquidation, 250.5);
    EXPECT_EQ(metrics->metrics.dayNetPl, -123.45);
    EXPECT_EQ(metrics->metrics.openPl, 2310.8);
    EXPECT_EQ(metrics->metrics.dayClosedPl, 0);

    // A new order moves through PreSubmitted to Submitted: open order, status, open order,
    // status; one order per event, a status applied to the open order seen before it.
    ASSERT_EQ(session.handle->place_order("AAPL", "BUY", 3, "LIMIT", 1.5, "DAY", std::nullopt,
                                          std::nullopt),
              "Order 100 submitted");
    std::vector<Order> updates;
    while (updates.size() < 4) {
        auto orders = next_of<event::Orders>(events);
        ASSERT_TRUE(orders);
        EXPECT_EQ(orders->accountId, "DU222");
        ASSERT_EQ(orders->orders.size(), 1u);
        updates.push_back(orders->orders.front());
    }
    for (const Order& order : updates) {
        EXPECT_EQ(order.orderId, "100");
        EXPECT_EQ(order.limitPrice, 1.5);
    }
    EXPECT_EQ(updates[0].status, "PENDING");
    EXPECT_EQ(updates[0].filledQuantity, std::nullopt);
    EXPECT_EQ(updates[1].status, "PENDING");
    EXPECT_EQ(updates[1].remainingQuantity, 3);
    EXPECT_EQ(updates[3].status, "WORKING");
    EXPECT_EQ(updates[3].filledQuantity, 0);
    EXPECT_EQ(updates[3].remainingQuantity, 3);

    // After a switch, order events name the new account; P&L keeps the account of the start.
    ASSERT_TRUE(session.handle->switch_account("DU111"));
    ASSERT_TRUE(session.handle->cancel_order("", "100"));
    const auto cancelled = next_of<event::Orders>(events);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->accountId, "DU111");
    const auto later_metrics = next_of<event::AccountMetrics>(events);
    ASSERT_TRUE(later_metrics);
    EXPECT_EQ(later_metrics->accountId, "DU222");

    // Disconnect ends all three threads, and joining the stream thread waits for the other two:
    // their exit lines are written and the channel reports every sender gone.
    session.handle->disconnect();
    stream->thread.join();
    const auto lines = capture.lines();
    for (const char* exit_line :
         {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
          "[ibkr] P&L stream thread exited"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), exit_line), 1) << exit_line;
    }
    while (events.try_recv()) {
    }
    EXPECT_EQ(events.try_recv(), tl::unexpected(RecvError::Disconnected));
}

/// An order list as "id symbol status" texts.
std::vector<std::string> listed(const std::vector<Order>& orders) {
    std::vector<std::string> texts;
    for (const Order& order : orders) {
        texts.push_back(order.orderId.value_or("?") + " " + order.instrument.value_or("?") + " " +
                        order.status.value_or("?"));
    }
    return texts;
}

TEST(IbkrStreams, EveryOrderEventHoldsTheWholeListAndAnEndedOrderLeavesIt) {
    // Order 100 of client 0 (entered in TWS); this client's first order gets id 100 as well.
    TwsSim sim(std::string(kBook) + "order DU222 100 BUY 100 TSLA LMT 150.25 GTC\n", fast_pnl());
    BrokerSession session = connect_quietly(sim, 303);
    ASSERT_EQ(listed(session.state.orders()), (std::vector<std::string>{"100 TSLA WORKING"}));
    auto stream = std::move(*session.streamer).start();
    ASSERT_TRUE(stream);
    // The list of the first event that lists `entry`.
    const auto list_when = [&](const std::string& entry) {
        while (auto orders = next_of<event::Orders>(stream->events)) {
            auto texts = listed(orders->orders);
            if (std::find(texts.begin(), texts.end(), entry) != texts.end()) {
                return texts;
            }
        }
        return std::vector<std::string>{"no such event"};
    };

    ASSERT_EQ(session.handle->place_order("AAPL", "BUY", 3, "LIMIT", 1.5, "DAY", std::nullopt,
                                          std::nullopt),
              "Order 100 submitted");
    EXPECT_EQ(list_when("100 AAPL PENDING"),
              (std::vector<std::string>{"100 TSLA WORKING", "100 AAPL PENDING"}));
    EXPECT_EQ(list_when("100 AAPL WORKING"),
              (std::vector<std::string>{"100 TSLA WORKING", "100 AAPL WORKING"}));
    ASSERT_TRUE(session.handle->cancel_order("", "100"));
    EXPECT_EQ(list_when("100 AAPL CANCELLED"),
              (std::vector<std::string>{"100 TSLA WORKING", "100 AAPL CANCELLED"}));
    ASSERT_EQ(session.handle->place_order("AAPL", "BUY", 1, "LIMIT", 1.5, "DAY", std::nullopt,
                                          std::nullopt),
              "Order 101 submitted");
    EXPECT_EQ(list_when("101 AAPL WORKING"),
              (std::vector<std::string>{"100 TSLA WORKING", "101 AAPL WORKING"}));
    session.handle->disconnect();
    stream->thread.join();
}

TEST(IbkrStreams, UndecodableOrderUpdateIsSkippedWithALineAndTheRestArrive) {
    auto options = fast_pnl();
    options.garbled_orders = {"AAPL"};
    TwsSim sim(kBook, options);
    BrokerSession session = connect_quietly(sim, 302);
    test::CapturedDiagnostics capture(false);
    auto stream = std::move(*session.streamer).start();
    ASSERT_TRUE(stream);

    ASSERT_EQ(session.handle->place_order("AAPL", "BUY", 3, "LIMIT", 1.5, "DAY", std::nullopt,
                                          std::nullopt),
              "Order 100 submitted");
    // The first open order is lost; the next one and its status make the order known.
    std::optional<Order> latest;
    while (!latest || latest->status != "WORKING") {
        auto orders = next_of<event::Orders>(stream->events);
        ASSERT_TRUE(orders);
        latest = orders->orders.front();
    }
    EXPECT_EQ(latest->orderId, "100");
    EXPECT_EQ(latest->remainingQuantity, 3);
    const auto lines = capture.lines();
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith(
                           "[ibkr] order updates: skipped one record TWS sent: ")));
    session.handle->disconnect();
    stream->thread.join();
}

// Waits for two position polls by design (about 20 seconds).
TEST(IbkrStreams, PositionPollingFollowsTheAccountAndEndsWithTheReceiver) {
    TwsSim sim(kBook, fast_pnl());
    BrokerSession session = connect_quietly(sim, 311);
    test::CapturedDiagnostics capture(false);
    auto stream = std::move(*session.streamer).start();
    ASSERT_TRUE(stream);

    // A poll reads the account current at that moment, and sends its list even when empty.
    ASSERT_TRUE(session.handle->switch_account("U404"));
    const auto positions = next_of<event::Positions>(stream->events);
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->accountId, "U404");
    EXPECT_TRUE(positions->positions.empty());

    // Without a receiver, each thread ends at its next send: the polling thread at its next
    // poll, the P&L thread at its next update. The order thread sends nothing while no order
    // changes, so it ends only with the disconnect.
    { auto dropped = std::move(stream->events); }
    stream->thread.join();
    EXPECT_TRUE(wait_for_line(capture, "[ibkr] position polling thread exited"));
    EXPECT_TRUE(wait_for_line(capture, "[ibkr] P&L stream thread exited"));
    const auto before = capture.lines();
    EXPECT_EQ(std::count(before.begin(), before.end(), "[ibkr] order stream thread exited"), 0);
    session.handle->disconnect();
    EXPECT_TRUE(wait_for_line(capture, "[ibkr] order stream thread exited"));
}

}  // namespace
}  // namespace quenda
