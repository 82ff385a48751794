/*
 * Opens TCP connections under a deadline and moves bytes over them. An address is parsed into host
 * and port, resolved, and tried one result at a time until a connection succeeds; the open
 * descriptor then belongs to a Socket, which closes it when destroyed. Sending and reading work on
 * the bare descriptor, so the owning Socket must stay alive meanwhile. Connecting is done in
 * non-blocking mode, but the socket is handed over with its original flags, and reads are timed by
 * polling first.
 */
#include "socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace tws::detail {

namespace {

/// Asks the kernel to acknowledge received segments at once. A peer that holds small segments
/// back until the previous one is acknowledged (Nagle's algorithm) would otherwise wait for our
/// delayed ACK, about 40 ms each time. Linux leaves quick-ACK mode on its own, so every read
/// re-arms it.
void rearm_quick_ack(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Never negative, because poll() takes a negative time-out as "wait forever"; 0 makes it check
// once and return. The upper limit, about 12 days, keeps the value within int.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

/// Waits for `events` on `fd` until `deadline`; false on time-out. Retries on EINTR.
Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
    // The remaining time is worked out anew on each pass, so interruptions by signals do not push
    // the deadline back.
    while (true) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        // Also true when poll() reports only an error or hang-up; the caller's next call on the
        // descriptor brings that to light.
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            return fail(ErrorKind::Connect, system_text(errno));
        }
    }
}

Result<Socket> connect_one(const addrinfo& info, Clock::time_point deadline) {
    Socket socket(::socket(info.ai_family, info.ai_socktype | SOCK_CLOEXEC, info.ai_protocol));
    if (socket.fd() < 0) {
        return fail(ErrorKind::Connect, system_text(errno));
    }
    // Non-blocking mode lets connect() return at once, so that the deadline can apply. The old
    // flags are kept to be restored once connected.
    const int flags = ::fcntl(socket.fd(), F_GETFL, 0);
    ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(socket.fd(), info.ai_addr, info.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return fail(ErrorKind::Connect, system_text(errno));
        }
        const auto ready = wait_for(socket.fd(), POLLOUT, deadline);
        if (!ready) {
            return tl::unexpected(ready.error());
        }
        if (!*ready) {
            return fail(ErrorKind::Connect, "timed out");
        }
        // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the reason for the failure.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            return fail(ErrorKind::Connect, system_text(error));
        }
    }
    ::fcntl(socket.fd(), F_SETFL, flags);
    // Turns off Nagle's algorithm on our side, so small requests leave without waiting for earlier
    // data to be acknowledged.
    const int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    rearm_quick_ack(socket.fd());
    return socket;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test, self-assignment would close the descriptor it is meant to keep. Otherwise
    // the old descriptor moves into a temporary, which closes it at the end of the block.
    if (this != &other) {
        Socket old(release());
        fd_ = other.release();
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Gives up ownership: the destructor will no longer close the descriptor, so the caller must.
int Socket::release() {
    return std::exchange(fd_, -1);
}

std::string system_text(int error) {
    return std::system_category().message(error);
}

Result<HostPort> parse_address(std::string_view address) {
    const auto invalid = [&] {
        return fail(ErrorKind::InvalidArgument,
                    fmt::format("invalid address \"{}\": expected host:port", address));
    };
    // The last colon separates the port, so IPv6 hosts work: "[::1]:7497" gives host "::1" and
    // port "7497".
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return invalid();
    }
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned number = 0;
    // The end pointer must reach the end of the text, which rejects "7497x"; a number too large
    // for unsigned is caught by the error code.
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (host.empty() || port.empty() || ec != std::errc() || ptr != port.data() + port.size() ||
        number == 0 || number > 65535) {
        return invalid();
    }
    return HostPort{std::string(host), std::string(port)};
}

Result<Socket> connect_tcp(const HostPort& address, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
        rc != 0) {
        return fail(ErrorKind::Connect,
                    fmt::format("cannot resolve {}: {}", address.host,
                                rc == EAI_SYSTEM ? system_text(errno) : ::gai_strerror(rc)));
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // If every address fails, the caller sees the error of the last one tried. All attempts share
    // one deadline.
    Error last(ErrorKind::Connect, "no address");
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
        auto socket = connect_one(*info, deadline);
        if (socket) {
            return socket;
        }
        last = socket.error();
    }
    return tl::unexpected(last);
}

Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // could end the process. The kernel may take only part of the data, so the loop goes on
        // with the rest.
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(ErrorKind::Disconnected, system_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

ReadResult read_until(int fd, char* buffer, std::size_t size, Clock::time_point deadline) {
    const auto ready = wait_for(fd, POLLIN, deadline);
    if (!ready) {
        return {0, errno, false};
    }
    // The third member marks a time-out. It sets this result apart from a connection closed by the
    // peer, which also has zero bytes and error 0.
    if (!*ready) {
        return {0, 0, true};
    }
    return read_some(fd, buffer, size);
}

ReadResult read_some(int fd, char* buffer, std::size_t size) {
    while (true) {
        const auto got = ::recv(fd, buffer, size, 0);
        if (got >= 0) {
            rearm_quick_ack(fd);
            return {static_cast<std::size_t>(got), 0, false};
        }
        if (errno != EINTR) {
            return {0, errno, false};
        }
    }
}

}  // namespace tws::detail
