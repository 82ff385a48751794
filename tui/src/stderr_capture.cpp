/*
 * Swaps descriptor 2 for the write end of a pipe and turns what the process prints there into Log
 * lines. The constructor keeps a copy of the real descriptor and starts a thread that splits the
 * incoming bytes at newlines; the destructor puts the copy back and joins the thread. The feed is
 * filled from that thread, so it must outlive the capture.
 */
#include "stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quenda::tui {
namespace {

constexpr std::size_t kLineLimit = 4096;

void read_lines(int fd, LogFeed& feed) {
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] == '\n') {
                feed.add(LogLine::Kind::Info, line);
                line.clear();
            } else if (line.size() < kLineLimit) {
                line.push_back(buffer[i]);
            }
        }
    }
    // Text without a final newline still becomes a line once the pipe ends.
    if (!line.empty()) {
        feed.add(LogLine::Kind::Info, line);
    }
}

}  // namespace

StderrCapture::StderrCapture(LogFeed& feed) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::fflush(stderr);
    // The copy is numbered 3 or higher, so it cannot land on a standard descriptor.
    saved_fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_fd_ < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (saved_fd_ >= 0) {
            ::close(saved_fd_);
        }
        saved_fd_ = -1;
        return;
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
    reader_ = std::thread([fd = read_fd_, &feed] { read_lines(fd, feed); });
}

StderrCapture::~StderrCapture() {
    if (saved_fd_ < 0) {
        return;
    }
    std::fflush(stderr);
    // Putting the real standard error back closes the pipe's last write end: the reader sees
    // the end of the data and stops.
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    reader_.join();
    ::close(read_fd_);
}

}  // namespace quenda::tui
