#pragma once

// Thin POSIX TCP helpers for the client connection.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tws/error.hpp"

namespace tws::detail {

using Clock = std::chrono::steady_clock;

/// An owned socket descriptor, closed on destruction.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

struct HostPort {
    std::string host;
    std::string port;
};

/// Splits "host:port" ("[::1]:4002" for IPv6 literals).
Result<HostPort> parse_address(std::string_view address);

/// Opens a blocking TCP connection, giving up at `deadline`.
Result<Socket> connect_tcp(const HostPort& address, Clock::time_point deadline);

/// Writes every byte (no SIGPIPE); the system's error text on failure.
Result<void> send_all(int fd, std::string_view bytes);

/// Outcome of one read: bytes read (0 = orderly close by the peer) or the system's error.
struct ReadResult {
    std::size_t bytes = 0;
    int error = 0;  ///< errno, 0 on success
    bool timed_out = false;
};

/// Reads what is available, waiting at most until `deadline`.
ReadResult read_until(int fd, char* buffer, std::size_t size, Clock::time_point deadline);

/// Reads what is available, waiting as long as it takes (until shutdown or an error).
ReadResult read_some(int fd, char* buffer, std::size_t size);

/// The system's text for an errno value, e.g. "Connection refused".
std::string system_text(int error);

}  // namespace tws::detail
