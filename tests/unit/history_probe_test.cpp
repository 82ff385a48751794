/*
 * Tests the order history probe from end to end against a scripted broker, and the time window it
 * asks for. run_probe builds a session from a FakeHandle and a FakeStreamer that share one Script.
 * Starting the streamer queues the early events and hands the channel's sender to the handle,
 * whose request_order_history then plays the later events as the broker's answer. The probe writes
 * orders to one stream and progress to another, and both are compared line by line. The handle
 * outlives the session, so its records can be read after the probe returns.
 */
#include "history_probe.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quenda/types.hpp"

namespace quenda::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The day starts at midnight UTC, so the time given is a UTC time of day.
std::chrono::system_clock::time_point at(date::year_month_day day, std::chrono::nanoseconds time) {
    return date::sys_days{day} + time;
}

struct WindowCase {
    const char* name;
    std::chrono::system_clock::time_point now;
    HistoryWindow expected;
};

TEST(HistoryWindow, StartsAtMidnightOfNewYorksDateAndShowsBothEnds) {
    using date::year;
    // Expected values are the start and end in epoch milliseconds, then their texts. In the first
    // case New York is four hours behind UTC, so its midnight is 04:00 UTC, or 1719806400000. The
    // end, 14:03:07 UTC, lies 10h 3min 7s later, which adds 36187000 and gives 1719842587000.
    // Fractions of a second print with three, six or nine digits as needed, while the millisecond
    // value is cut off, not rounded: .999999999 ends in 999.
    const WindowCase cases[] = {
        {"summer, whole seconds",
         at(year{2024} / 7 / 1, 14h + 3min + 7s),
         {1719806400000, 1719842587000, "2024-07-01 00:00:00 EDT", "2024-07-01 14:03:07 UTC"}},
        {"winter, milliseconds",
         at(year{2024} / 1 / 15, 12h + 250ms),
         {1705294800000, 1705320000250, "2024-01-15 00:00:00 EST", "2024-01-15 12:00:00.250 UTC"}},
        // Already the next day in UTC (and in every zone east of New York): the window still
        // starts at New York's midnight before `now`.
        {"New York evening, microseconds",
         at(year{2024} / 7 / 2, 2h + 30min + 1us),
         {1719806400000, 1719887400000, "2024-07-01 00:00:00 EDT",
          "2024-07-02 02:30:00.000001 UTC"}},
        {"daylight saving starts later that day, nanoseconds",
         at(year{2024} / 3 / 10, 12h + 123ns),
         {1710046800000, 1710072000000, "2024-03-10 00:00:00 EST",
          "2024-03-10 12:00:00.000000123 UTC"}},
        {"daylight saving ends later that day",
         at(year{2024} / 11 / 3, 15h + 120ms),
         {1730606400000, 1730646000120, "2024-11-03 00:00:00 EDT", "2024-11-03 15:00:00.120 UTC"}},
        {"last nanosecond of New York's day",
         at(year{2024} / 3 / 10, 4h + 59min + 59s + 999'999'999ns),
         {1709960400000, 1710046799999, "2024-03-09 00:00:00 EST",
          "2024-03-10 04:59:59.999999999 UTC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = history_window(c.now);
        // The window comes back as a result that can fail, so a failure stops the test with its
        // text before the value is read.
        ASSERT_TRUE(window.has_value()) << window.error();
        EXPECT_EQ(*window, c.expected);
    }
}

// Arguments left out stay empty in the order, which the probe's handshake lines print as "?".
Order order(std::optional<std::string> id, std::optional<std::string> instrument = std::nullopt,
            std::optional<std::string> status = std::nullopt,
            std::optional<std::string> chain = std::nullopt) {
    Order result;
    result.orderId = std::move(id);
    result.instrument = std::move(instrument);
    result.status = std::move(status);
    result.orderChainId = std::move(chain);
    return result;
}

/// What the fake session does: events queued when the streams start, events sent while the
/// history request is answered, and the failures to inject.
struct Script {
    std::vector<BrokerEvent> before_post = {};
    std::vector<BrokerEvent> after_post = {};
    // Closing the channel ends the listening at once. With false, only the deadline can end it.
    bool close_after_post = true;
    std::optional<Error> start_error = std::nullopt;
    std::optional<Error> post_error = std::nullopt;
    /// Run a stream thread that sends ticks until its send fails, as a real backend's does.
    bool stream_thread = false;
};

// Plays the broker for a single probe run. Only the history request and disconnect do anything;
// the other calls fail with an error, so a probe that used one would not get a made-up success.
class FakeHandle : public BrokerHandle {
  public:
    explicit FakeHandle(Script script) : script_(std::move(script)) {}

    Result<std::string> place_order(const std::string&, const std::string&, double,
                                    const std::string&, std::optional<double>, const std::string&,
                                    const std::optional<std::string>&,
                                    const std::optional<std::string>&) override {
        return fail(unused());
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override {
        return fail(unused());
    }
    Result<std::string> close_position(const std::string&, const std::string&) override {
        return fail(unused());
    }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
        return fail(unused());
    }
    Result<Instrument> get_instrument_info(const std::string&) override { return fail(unused()); }
    Result<void> switch_account(const std::string&) override { return fail(unused()); }
    const char* broker_name() const override { return "fake"; }

    Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override {
        // Recorded before the scripted failure is looked at, so a refused request still shows up
        // in the list.
        requests.emplace_back(from_ms, to_ms);
        // Returning here means none of the after_post events are sent when the request fails.
        if (script_.post_error) {
            return fail(*script_.post_error);
        }
        for (auto& event : script_.after_post) {
            // Needs start() to have run, since that is what fills the sender. The events are moved
            // out of the script, so a handle can answer with them only once.
            sender->send(std::move(event));
        }
        if (script_.close_after_post) {
            // Dropping the last sender closes the channel, which the probe reports as "[ws]
            // disconnected". A running stream thread holds a copy of its own and would keep the
            // channel open.
            sender.reset();
        }
        return {};
    }

    void disconnect() override { disconnected = true; }

    const Script& script() const { return script_; }

    // Empty until the streamer starts and moves the sending end in.
    std::optional<Sender<BrokerEvent>> sender;
    std::vector<std::pair<std::int64_t, std::int64_t>> requests;
    std::atomic<bool> disconnected = false;
    // Atomic because the stream thread sets it while the test thread reads it.
    std::atomic<bool> stream_ended = false;

  private:
    static Error unused() { return Error::http("not used by the probe"); }

    Script script_;
};

class FakeStreamer : public BrokerStreamer {
  public:
    explicit FakeStreamer(std::shared_ptr<FakeHandle> handle) : handle_(std::move(handle)) {}

    // Callable only on an rvalue, so starting uses the streamer up.
    Result<EventStream> start() && override {
        // Fails before the channel exists, so the handle never gets a sender.
        if (handle_->script().start_error) {
            return fail(*handle_->script().start_error);
        }
        auto [sender, receiver] = make_channel<BrokerEvent>();
        // These wait in the channel before the probe sends its request, which is what makes them
        // count as events from before the POST.
        for (const auto& event : handle_->script().before_post) {
            sender.send(event);
        }
        std::thread thread;
        if (handle_->script().stream_thread) {
            // The thread gets its own sender and a shared hold on the handle, so both stay valid
            // for as long as it runs. A tick every millisecond makes it notice soon that the
            // receiver has gone.
            thread = std::thread([ticks = sender, handle = handle_]() mutable {
                while (ticks.send(event::Tick{})) {
                    std::this_thread::sleep_for(1ms);
                }
                // Reached only after a send has failed, so the flag proves that the receiver was
                // released.
                handle->stream_ended = true;
            });
        }
        // Must come after the thread has copied the sender, because this moves it away.
        handle_->sender.emplace(std::move(sender));
        return EventStream{std::move(receiver), std::move(thread)};
    }

  private:
    std::shared_ptr<FakeHandle> handle_;
};

// Everything a test may check after a run, copied out so that it no longer depends on the handle
// or the streams.
struct ProbeRun {
    int status = 0;
    std::string out;
    std::vector<std::string> err;
    std::vector<std::pair<std::int64_t, std::int64_t>> requests;
    bool disconnected = false;
    bool stream_ended = false;
};

// The same instant as the first window case, so the POST line below repeats the numbers worked out
// there.
const auto kNow = at(date::year{2024} / 7 / 1, 14h + 3min + 7s);
const std::string kPostLine =
    "POST /api/orders/historyToOrders from=1719806400000 to=1719842587000 "
    "(2024-07-01 00:00:00 EDT -> 2024-07-01 14:03:07 UTC)";

// Runs the probe once with a fixed clock. The script says what the broker does, and the handshake
// orders are put into the session's state before the start.
ProbeRun run_probe(Script script, std::vector<Order> handshake = {},
                   std::chrono::milliseconds listen_for = 10s) {
    // Shared between the session, the streamer and this function, which still needs it once the
    // session has been moved into the probe.
    auto handle = std::make_shared<FakeHandle>(std::move(script));
    BrokerSession session{AppState(), handle, std::make_unique<FakeStreamer>(handle)};
    // Goes through the state's normal event handling, as if the orders had come with the
    // connection.
    session.state.apply(event::Orders{"", std::move(handshake)});
    std::ostringstream out;
    std::ostringstream err;
    ProbeRun run;
    run.status = probe_history(std::move(session), out, err, listen_for, [] { return kNow; });
    run.out = out.str();
    std::istringstream lines(err.str());
    for (std::string line; std::getline(lines, line);) {
        run.err.push_back(line);
    }
    // Read only after the probe has returned. The stream flag is dependable at this point only if
    // the probe joined the thread.
    run.requests = handle->requests;
    run.disconnected = handle->disconnected;
    run.stream_ended = handle->stream_ended;
    return run;
}

TEST(HistoryProbe, DumpsOrdersArrivingAfterThePostAndCountsOnlyThose) {
    const Order first = order("O1", "AAPL", "WORKING", "C1");
    const Order second = order("O2");
    const Order third = order("O3", "MSFT");
    PriceQuote quote;
    quote.symbol = "AAPL";
    const BrokerEvent price = event::PriceUpdate{quote};
    // The early list has four entries because `first` appears twice, and the probe reports 4
    // without removing the repeat. The handshake orders and the early ones must both stay out of
    // the final total.
    const auto run =
        run_probe({.before_post = {event::Orders{"A1", {first, second, third, first}}, price,
                                   event::Orders{"A1", {}}},
                   .after_post = {event::Tick{}, event::Orders{"A1", {first, second}}, price,
                                  event::Orders{"", {third}}, event::AccountSwitched{"A2"}}},
                  {first, second});

    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.requests,
                ElementsAre(std::pair<std::int64_t, std::int64_t>(1719806400000, 1719842587000)));
    // The total is 2 + 1 = 3: only lists that arrive after the POST add to it. An event without an
    // account name leaves nothing after "account=".
    EXPECT_EQ(run.out, "=== ORDERS event: account=A1 count=2 ===\n" + encode_order_pretty(first) +
                           "\n" + encode_order_pretty(second) +
                           "\n=== ORDERS event: account= count=1 ===\n" +
                           encode_order_pretty(third) + "\nTotal orders received: 3\n");
    // The early price prints nothing. After the POST the tick is silent too, while the price gives
    // Discriminant(6) and the account switch Discriminant(1). Those numbers follow the order of
    // the event types, so inserting a type before them changes these lines.
    EXPECT_THAT(
        run.err,
        ElementsAre("Orders from WS handshake: 2", "  [handshake] AAPL WORKING chain=C1",
                    "  [handshake] ? ? chain=?", "[pre-POST ws] got 4 orders",
                    "[pre-POST ws] got 0 orders", kPostLine,
                    "POST sent, listening for WS response...", "[ws] other event: Discriminant(6)",
                    "[ws] other event: Discriminant(1)", "[ws] disconnected"));
}

TEST(HistoryProbe, AnEmptyOrderListPrintsItsHeadingButCountsNothing) {
    // The heading shows that the event came, but the total stays zero, so the closing line is the
    // one for no orders. The closed channel ends the run without waiting out the ten seconds.
    const auto run = run_probe({.after_post = {event::Orders{"A1", {}}}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "=== ORDERS event: account=A1 count=0 ===\n"
              "No ORDERS events received within 10s after POST.\n");
    EXPECT_THAT(run.err,
                ElementsAre("Orders from WS handshake: 0", kPostLine,
                            "POST sent, listening for WS response...", "[ws] disconnected"));
}

TEST(HistoryProbe, ListeningEndsAtTheDeadlineWhenOnlyTicksArrive) {
    // The handle keeps its sender, so the channel stays open and the 50ms deadline has to end the
    // run. That is why no "[ws] disconnected" line appears, and the ticks leave no trace either.
    const auto run = run_probe(
        {.after_post = {event::Tick{}, event::Tick{}}, .close_after_post = false}, {}, 50ms);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No ORDERS events received within 10s after POST.\n");
    EXPECT_THAT(run.err, ElementsAre("Orders from WS handshake: 0", kPostLine,
                                     "POST sent, listening for WS response..."));
}

TEST(HistoryProbe, FailuresToStartOrToPostEndWithStatusOne) {
    const auto not_started = run_probe({.start_error = Error::websocket("refused")});
    EXPECT_EQ(not_started.status, 1);
    EXPECT_EQ(not_started.out, "");
    EXPECT_THAT(not_started.err,
                ElementsAre("Orders from WS handshake: 0",
                            "Failed to start WS stream: WebSocket error: refused"));
    // The start failed first, so no request may have gone out.
    EXPECT_THAT(not_started.requests, IsEmpty());

    // The order is scripted but never sent, since the failure comes first. Empty output shows that
    // the probe also prints no closing line after a refused request.
    const auto not_posted = run_probe(
        {.after_post = {event::Orders{"A1", {order("O1")}}}, .post_error = Error::http("boom")});
    EXPECT_EQ(not_posted.status, 1);
    EXPECT_EQ(not_posted.out, "");
    EXPECT_THAT(not_posted.err, ElementsAre("Orders from WS handshake: 0", kPostLine,
                                            "POST failed: HTTP error: boom"));
}

// The stream thread must not outlive the probe: whatever the outcome, the receiver is released
// (so the thread's next send fails), the handle disconnected and the thread joined.
TEST(HistoryProbe, ReleasesTheStreamsAndJoinsTheirThreadBeforeReturning) {
    // One case ends by the deadline and the other by an early return, so the cleanup has to happen
    // on both paths. Neither closes the channel from the broker's side, so only the probe's
    // release of the receiver can stop the thread.
    const struct {
        const char* name;
        Script script;
        int status;
    } cases[] = {
        {"listened to the end", {.close_after_post = false, .stream_thread = true}, 0},
        {"request refused", {.post_error = Error::http("boom"), .stream_thread = true}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_probe(c.script, {}, 50ms);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.disconnected);
        // True only if the thread's loop had already finished when the probe returned.
        EXPECT_TRUE(run.stream_ended);
    }
}

}  // namespace
}  // namespace quenda::cli
