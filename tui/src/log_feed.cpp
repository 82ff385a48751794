/*
 * Buffers lines from several threads behind one mutex until take empties the buffer in one step.
 * When full, it drops the oldest line and counts it; take reports that count first and resets it.
 */
#include "log_feed.hpp"

#include <fmt/format.h>

namespace quenda::tui {

void LogFeed::write(DiagnosticKind kind, std::string_view line) {
    // Takes no lock itself, because add locks the mutex and std::mutex is not recursive.
    add(kind == DiagnosticKind::Debug ? LogLine::Kind::Debug : LogLine::Kind::Info, line);
}

void LogFeed::add(LogLine::Kind kind, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
    lines_.push_back(LogLine{kind, std::string(line)});
}

std::vector<LogLine> LogFeed::take() {
    std::lock_guard lock(mutex_);
    std::vector<LogLine> out;
    out.reserve(lines_.size() + 1);
    if (dropped_ > 0) {
        out.push_back(
            LogLine{LogLine::Kind::Error,
                    fmt::format("{} diagnostic lines dropped (too many at once)", dropped_)});
        dropped_ = 0;
    }
    for (LogLine& line : lines_) {
        out.push_back(std::move(line));
    }
    lines_.clear();
    return out;
}

}  // namespace quenda::tui
