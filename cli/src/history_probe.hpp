#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "quenda/session.hpp"

namespace quenda::cli {

/// The span of today's order history that the probe asks the server to replay.
struct HistoryWindow {
    std::int64_t from_ms = 0;  ///< midnight of today's date in New York
    std::int64_t to_ms = 0;    ///< now, whole milliseconds
    std::string from_text;     ///< e.g. "2024-07-01 00:00:00 EDT"
    std::string to_text;       ///< e.g. "2024-07-01 14:03:07.250 UTC"

    bool operator==(const HistoryWindow&) const = default;
};

/// The window ending at `now`. "Today" is the date on New York's clock, whatever the machine's
/// own zone, so the window never starts after it ends. Fails with a message when New York's
/// midnight has no single instant or the time-zone database lacks the zone.
tl::expected<HistoryWindow, std::string> history_window(std::chrono::system_clock::time_point now);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// Starts the session's streams, asks for today's order history and dumps every order list that
/// arrives within `listen_for` after the request. Order dumps and the summary go to `out`,
/// progress lines to `err`. Before returning it releases the receiver, disconnects the handle and
/// joins the stream thread, so no stream thread outlives the call. Returns the exit status: 0, or
/// 1 when the streams cannot start, the window cannot be computed or the request fails.
int probe_history(BrokerSession session, std::ostream& out, std::ostream& err,
                  std::chrono::milliseconds listen_for, const WallClock& now);

}  // namespace quenda::cli
