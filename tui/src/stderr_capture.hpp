#pragma once

#include <atomic>
#include <thread>

#include "log_feed.hpp"

namespace quenda::tui {

/// While alive, whatever else the process writes to standard error (a third-party library's
/// complaints) goes line by line into `feed` instead of onto the screen. Lines longer than 4096
/// bytes are cut.
class StderrCapture {
  public:
    explicit StderrCapture(LogFeed& feed);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    /// False when the pipe could not be set up; standard error is then left alone.
    bool active() const { return saved_fd_ >= 0; }

  private:
    int saved_fd_ = -1;
    int read_fd_ = -1;
    std::thread reader_;
};

}  // namespace quenda::tui
