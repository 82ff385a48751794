#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::tui {

/// Lines written by any thread (the library's diagnostics, anything else written to standard
/// error), waiting for the UI thread to move them into the Log. Holds at most `capacity` lines:
/// past that the oldest go and a count of the dropped ones is reported.
class LogFeed : public DiagnosticSink {
  public:
    explicit LogFeed(std::size_t capacity = 10000) : capacity_(capacity) {}

    void write(DiagnosticKind kind, std::string_view line) override;
    void add(LogLine::Kind kind, std::string_view line);

    /// Takes every waiting line, preceded by a line that counts the dropped ones, if any.
    std::vector<LogLine> take();

  private:
    std::mutex mutex_;
    std::deque<LogLine> lines_;
    std::size_t dropped_ = 0;
    std::size_t capacity_;
};

}  // namespace quenda::tui
