/*
 * Asks the server to replay today's orders and dumps what comes back. `probe_history` lists the
 * orders already in the session state, starts the streams and hands the receiver to
 * `post_and_listen`. That function empties the queue, gets the New York day from `history_window`,
 * sends the request and reads events until a deadline. Control then returns to `probe_history`,
 * which shuts the session down whatever the outcome.
 */
#include "history_probe.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "quenda/types.hpp"

namespace quenda::cli {
namespace {

using std::chrono::floor;

std::string or_unknown(const std::optional<std::string>& text) {
    return text.value_or("?");
}

/// UTC time with fractional seconds only when they are not zero, in the fewest of 3, 6 or 9
/// digits that show the value exactly.
std::string utc_text(std::chrono::system_clock::time_point now) {
    const auto ns = floor<std::chrono::nanoseconds>(now);
    // Flooring keeps the fraction non-negative even before 1970. The tests then run from coarse to
    // fine: 250,000,000 ns prints as ".250", 7,250,000 ns fails the first test and prints as
    // ".007250", and 1,500 ns needs all nine digits.
    const auto fraction = (ns - floor<std::chrono::seconds>(ns)).count();
    if (fraction == 0) {
        return date::format("%F %T %Z", floor<std::chrono::seconds>(ns));
    }
    if (fraction % 1'000'000 == 0) {
        return date::format("%F %T %Z", floor<std::chrono::milliseconds>(ns));
    }
    if (fraction % 1'000 == 0) {
        return date::format("%F %T %Z", floor<std::chrono::microseconds>(ns));
    }
    return date::format("%F %T %Z", ns);
}

}  // namespace

tl::expected<HistoryWindow, std::string> history_window(std::chrono::system_clock::time_point now) {
    const date::time_zone* new_york = nullptr;
    try {
        // `locate_zone` throws when the zone or the database is missing; the catch turns that into
        // the error result callers expect.
        new_york = date::locate_zone("America/New_York");
    } catch (const std::exception& error) {
        return tl::unexpected(
            fmt::format("time zone America/New_York unavailable: {}", error.what()));
    }

    // The date is cut in local time, not UTC: 02:30 UTC on 2 July 2024 is 22:30 on 1 July in New
    // York, so the window starts on 1 July.
    const auto today = floor<date::days>(new_york->to_local(now));
    const date::local_seconds midnight{today};
    const auto info = new_york->get_info(midnight);
    // A clock change across midnight would make that local time missing or ambiguous, leaving no
    // single offset to use.
    if (info.result != date::local_info::unique) {
        return tl::unexpected(std::string("failed to compute midnight ET"));
    }
    // The offset is the one in force at midnight, not at `now`. On 10 March 2024 the clocks went
    // forward at 02:00, so midnight was still at -5 h and `from` is 05:00 UTC, even when `now` is
    // already at -4 h.
    const date::sys_seconds from{midnight.time_since_epoch() - info.first.offset};

    return HistoryWindow{
        .from_ms = floor<std::chrono::milliseconds>(from).time_since_epoch().count(),
        .to_ms = floor<std::chrono::milliseconds>(now).time_since_epoch().count(),
        .from_text = date::format("%F %T %Z", date::make_zoned(new_york, from)),
        .to_text = utc_text(now),
    };
}

namespace {

/// Everything after the streams started: the pre-POST drain, the request and the listening.
/// Consumes the receiver, so the stream threads' sends fail once it returns.
int post_and_listen(BrokerHandle& handle, Receiver<BrokerEvent> events, std::ostream& out,
                    std::ostream& err, std::chrono::milliseconds listen_for, const WallClock& now) {
    // Whatever queued up before the request is taken out first, so these orders do not enter the
    // total below. Order lists are noted on `err`; other events are dropped silently.
    while (auto event = events.try_recv()) {
        if (const auto* orders = std::get_if<event::Orders>(&*event)) {
            err << fmt::format("[pre-POST ws] got {} orders\n", orders->orders.size());
        }
    }

    const auto window = history_window(now());
    if (!window) {
        err << window.error() << '\n';
        return 1;
    }
    err << fmt::format("POST /api/orders/historyToOrders from={} to={} ({} -> {})\n",
                       window->from_ms, window->to_ms, window->from_text, window->to_text);
    if (auto posted = handle.request_order_history(window->from_ms, window->to_ms); !posted) {
        err << fmt::format("POST failed: {}\n", posted.error().display());
        return 1;
    }
    err << "POST sent, listening for WS response...\n";

    // A fixed deadline on the steady clock means neither a stream of ticks nor a change of the
    // wall clock can prolong the listening.
    const auto deadline = std::chrono::steady_clock::now() + listen_for;
    std::size_t total = 0;
    while (true) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        auto event = events.recv_timeout(left);
        if (!event) {
            // A timeout is the normal end and prints nothing. Either way the loop stops, the
            // summary still follows and the status is 0.
            if (event.error() == RecvError::Disconnected) {
                err << "[ws] disconnected\n";
            }
            break;
        }
        if (std::holds_alternative<event::Tick>(*event)) {
            continue;
        }
        if (const auto* orders = std::get_if<event::Orders>(&*event)) {
            // Adds up list lengths, so an order that arrives in two lists counts twice.
            total += orders->orders.size();
            out << fmt::format("=== ORDERS event: account={} count={} ===\n", orders->accountId,
                               orders->orders.size());
            for (const auto& order : orders->orders) {
                out << encode_order_pretty(order) << '\n';
            }
            continue;
        }
        // The number is the zero-based position in `BrokerEvent`; a `PriceUpdate`, for example,
        // prints as 6.
        err << fmt::format("[ws] other event: Discriminant({})\n", event->index());
    }

    if (total > 0) {
        out << fmt::format("Total orders received: {}\n", total);
    } else {
        out << "No ORDERS events received within 10s after POST.\n";
    }
    return 0;
}

}  // namespace

int probe_history(BrokerSession session, std::ostream& out, std::ostream& err,
                  std::chrono::milliseconds listen_for, const WallClock& now) {
    const auto& handshake = session.state.orders();
    err << fmt::format("Orders from WS handshake: {}\n", handshake.size());
    for (const auto& order : handshake) {
        err << fmt::format("  [handshake] {} {} chain={}\n", or_unknown(order.instrument),
                           or_unknown(order.status), or_unknown(order.orderChainId));
    }

    // `start` may only be called on an rvalue and uses the streamer up, so it runs once per
    // session.
    auto started = std::move(*session.streamer).start();
    if (!started) {
        err << fmt::format("Failed to start WS stream: {}\n", started.error().display());
        return 1;
    }
    // The status is kept rather than returned, so a failed window or request also passes through
    // the shutdown below.
    const int status =
        post_and_listen(*session.handle, std::move(started->events), out, err, listen_for, now);

    // No stream thread may run on into the process's exit. With the receiver gone the DXtrade
    // stream thread ends at its next send (within one 5 s read); disconnecting ends the
    // Interactive Brokers threads and joins the TWS reader.
    session.handle->disconnect();
    // Joining a `std::thread` that holds no running thread would throw.
    if (started->thread.joinable()) {
        started->thread.join();
    }
    return status;
}

}  // namespace quenda::cli
