// The simulator's server over real loopback sockets: byte-wise delivery, several clients at
// once, and streams it must drop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sim/tws/server.hpp"
#include "tws/wire.hpp"

namespace sim::tws {
namespace {

// A blocking loopback client with a receive time-out, so a missing reply fails the test.
class RawClient {
  public:
    explicit RawClient(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool connected() const { return connected_; }

    void send(std::string_view bytes, bool one_byte_at_a_time = false) {
        if (!one_byte_at_a_time) {
            ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(bytes.size()));
            return;
        }
        for (char byte : bytes) {
            ASSERT_EQ(::send(fd_, &byte, 1, MSG_NOSIGNAL), 1);
        }
    }

    /// The next frame's payload with `|` for NUL; nullopt once the server closed the socket.
    std::optional<std::string> next() {
        while (true) {
            auto frame = splitter_.next();
            if (!frame) {
                return std::nullopt;
            }
            if (*frame) {
                std::string payload = std::move(**frame);
                std::replace(payload.begin(), payload.end(), '\0', '|');
                return payload;
            }
            char buffer[4096];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) {
                ADD_FAILURE() << "the server neither answered nor closed within 5 s";
            }
            if (n <= 0) {
                return std::nullopt;
            }
            splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }

  private:
    int fd_;
    bool connected_ = false;
    ::tws::FrameSplitter splitter_;
};

std::string handshake(std::string_view versions) {
    return std::string(::tws::kApiPrefix) + ::tws::frame(versions);
}

std::string start_api(int client_id) {
    return ::tws::FieldWriter().integer(71).integer(2).integer(client_id).str("").framed();
}

TEST(TwsSimServer, ServesSeveralClientsFedByteByByte) {
    Server server(default_book(), Options{});
    auto port = server.start();
    ASSERT_TRUE(port) << port.error();

    RawClient first(*port);
    RawClient second(*port);
    ASSERT_TRUE(first.connected() && second.connected());
    first.send(handshake("v165..178") + start_api(1), true);
    second.send(handshake("v100..173") + start_api(2));
    EXPECT_EQ(first.next()->substr(0, 4), "178|");
    EXPECT_EQ(second.next()->substr(0, 4), "173|");
    EXPECT_EQ(first.next(), "15|1|DU1234567,U1234567|");
    EXPECT_EQ(second.next(), "15|1|DU1234567,U1234567|");

    // A request split at every byte still gets its answer.
    second.send(::tws::FieldWriter().integer(8).integer(1).integer(1).framed(), true);
    for (int notice = 0; notice < 4; ++notice) {
        second.next();  // nextValidId and the three farm notices
    }
    EXPECT_EQ(second.next(), "9|1|1|");
}

TEST(TwsSimServer, DropsStreamsItCannotSpeak) {
    Server server(default_book(), Options{});
    auto port = server.start();
    ASSERT_TRUE(port) << port.error();

    RawClient wrong_prefix(*port);
    wrong_prefix.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(wrong_prefix.next(), std::nullopt);

    // A length prefix above the cap would make a reader allocate without bound.
    RawClient hostile(*port);
    hostile.send(handshake("v165..178") + start_api(3));
    ASSERT_TRUE(hostile.next());
    hostile.send(std::string("\x7f\xff\xff\xff", 4));
    std::optional<std::string> last;
    while (auto frame = hostile.next()) {
        last = frame;
    }
    EXPECT_NE(last, std::nullopt);  // it did talk before it hung up

    // The server keeps serving others.
    RawClient healthy(*port);
    healthy.send(handshake("v165..178"));
    EXPECT_EQ(healthy.next()->substr(0, 4), "178|");
}

}  // namespace
}  // namespace sim::tws
