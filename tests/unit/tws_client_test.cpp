/*
 * Drives the client over real loopback sockets against a scripted server that runs on its own
 * thread. FakeTws accepts one connection and hands it to a script as a Peer, so a test decides how
 * the byte stream is cut, what is answered and when it ends. In session tests the handshake runs
 * first, then Recorder::serve stores a client frame before answer_like_tws replies to it. Tests
 * can therefore look up a request once its reply is there, and wait for frames that get no reply,
 * such as cancellations. Expected and sent payloads are written with '|' in place of NUL.
 */
#include "tws/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tws/requests.hpp"
#include "tws/wire.hpp"
#include "tws_payload.hpp"

namespace tws {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

using quenda::test::nul;

// Makes a payload comparable with a plain literal. A '|' that was already in the text cannot be
// told from a separator afterwards.
std::string pipes(std::string text) {
    std::replace(text.begin(), text.end(), '\0', '|');
    return text;
}

/// The server's end of one accepted connection.
class Peer {
  public:
    // Takes over the descriptor: the destructor closes it unless close() or reset() has already
    // done so.
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(); }

    /// Reads exactly `size` bytes; false on end of stream.
    bool read_exact(char* out, std::size_t size) {
        // recv may return fewer bytes than asked for, so it is repeated until the count is
        // reached. A size of 0 succeeds without touching the socket, which is how an empty payload
        // gets through.
        while (size > 0) {
            const auto got = ::recv(fd_, out, size, 0);
            // Zero is an orderly close and a negative value an error such as a reset; scripts see
            // both as end of stream.
            if (got <= 0) {
                return false;
            }
            out += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // The prefix comes before the first frame and has no length of its own. It must be consumed
    // first, or read_frame would take its four bytes for a length.
    bool read_prefix() {
        char prefix[4];
        // The array has no terminating NUL, so the view is given its length of 4.
        return read_exact(prefix, 4) && std::string_view(prefix, 4) == kApiPrefix;
    }
    /// The next payload with '|' for NUL; nullopt on end of stream.
    std::optional<std::string> read_frame() {
        // Unsigned, so that bytes above 127 are not sign-extended by the shifts below.
        unsigned char length[4];
        if (!read_exact(reinterpret_cast<char*>(length), 4)) {
            return std::nullopt;
        }
        // The length is big-endian: bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. The first byte is
        // widened before its shift because a value of 128 or more, moved up 24 bits, does not fit
        // an int.
        std::string payload(
            (std::size_t{length[0]} << 24) | (length[1] << 16) | (length[2] << 8) | length[3],
            '\0');
        if (!read_exact(payload.data(), payload.size())) {
            return std::nullopt;
        }
        return pipes(payload);
    }
    // MSG_NOSIGNAL makes a write to a connection the client has closed return an error instead of
    // raising SIGPIPE, which would end the whole test process. The result is dropped, so a script
    // runs on even when the client has gone.
    void send_raw(std::string_view bytes) {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void send(const std::string& text) { send_raw(frame(nul(text))); }
    /// The standard start of a session: version reply, startApi, accounts, id, farm notices.
    void handshake(int version = 176) {
        // A fatal assertion returns from this function only; the script that called it carries on
        // with its next statement.
        ASSERT_TRUE(read_prefix());
        ASSERT_EQ(read_frame(), "v165..178");
        // The session runs at this version, which decides the layout of the frames that follow in
        // both directions.
        send(std::to_string(version) + "|20250415 19:38:30 EST|");
        // The 28 is the client id, so only tests that connect with id 28 can use this handshake.
        ASSERT_EQ(read_frame(), "71|2|28||");
        // Three frames go out in one write, so the client has to find the frame boundaries itself.
        // The second one sets the first order id to 1.
        send_raw(frame(nul("15|1|DU111,DU222|")) + frame(nul("9|1|1|")) +
                 frame(nul("4|2|-1|2104|Market data farm connection is OK:usfarm||")));
    }
    void close() {
        // Lets a script close early although the destructor closes again. Without the -1, a second
        // close could hit a descriptor number that another thread has been given in the meantime.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    /// Closes with a TCP reset instead of an orderly close.
    void reset() {
        // Lingering switched on with a time of 0 makes close drop the connection with a reset, so
        // the client's read fails instead of seeing an orderly end. The option must be set before
        // the close.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close();
    }

  private:
    // Owned descriptor, or -1 once closed.
    int fd_;
};

/// A scripted TWS on a loopback port: accepts one connection and runs `script` on it.
class FakeTws {
  public:
    // The socket is bound and listening before the constructor returns. A client may connect right
    // away, even if the thread has not reached accept yet, because the kernel queues the
    // connection.
    explicit FakeTws(std::function<void(Peer&)> script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which lets the kernel pick a free one, so tests running at the same
        // time do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        // Input and output: getsockname reads the size of the buffer here and stores the size of
        // the address. The call fills in the port the kernel picked.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, since the thread uses listener_. The script is moved into the thread's
        // closure and lives as long as the thread runs it.
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            // Happens when the destructor shuts the listener down before a client has connected;
            // the script is then not run.
            if (fd < 0) {
                return;
            }
            // Lives on this thread's stack, so returning from the script closes the connection.
            Peer peer(fd);
            script(peer);
        });
    }
    // The shutdown wakes a thread still blocked in accept. The join then waits for the script, and
    // a script that serves until end of stream returns only when the client has gone. Tests
    // therefore declare the client after the server, so that it is destroyed first.
    ~FakeTws() {
        ::shutdown(listener_, SHUT_RDWR);
        // Joined before the listener is closed, so that the descriptor stays valid while accept
        // may still use it.
        thread_.join();
        ::close(listener_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_;
    int port_ = 0;
    std::thread thread_;
};

/// Records every frame the client sends after the handshake and answers through `respond`.
class Recorder {
  public:
    // Runs on the server thread until the client closes. The frame is stored before the answer is
    // sent, so a test that has seen a reply will find its request in frames().
    void serve(Peer& peer, const std::function<void(Peer&, const std::string&)>& respond) {
        while (auto frame = peer.read_frame()) {
            {
                // The lock is released before respond runs. An answer can block in send, and the
                // test thread must still be able to read the frames meanwhile.
                std::lock_guard lock(mutex_);
                frames_.push_back(*frame);
            }
            changed_.notify_all();
            respond(peer, *frame);
        }
        std::lock_guard lock(mutex_);
        // Set only after read_frame has reported the end of the stream, so no frame can be added
        // once wait_closed has succeeded.
        closed_ = true;
        changed_.notify_all();
    }
    /// Waits until `count` frames equal to `text` have arrived (or 10 s passed).
    bool wait_for(const std::string& text, std::ptrdiff_t count = 1) {
        // Satisfied by `count` or more matches. Tests that need an exact number, or none at all,
        // count in frames() themselves.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(
            lock, 10s, [&] { return std::count(frames_.begin(), frames_.end(), text) >= count; });
    }
    bool wait_closed() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return closed_; });
    }
    // Returns a copy, so the caller can search it without the lock while the server thread goes on
    // appending.
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> frames_;
    bool closed_ = false;
};

// Returns the field at a zero-based position, with the message id as field 0. For "62|1|9000|All|"
// and field 2, start moves from 0 to 3 to 5, and the text up to the next '|' is "9000".
std::string request_id_of(const std::string& frame, std::size_t field) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < field; ++i) {
        // The frame must hold at least `field` separators: with none left, find returns npos and
        // adding 1 wraps start back to 0.
        start = frame.find('|', start) + 1;
    }
    return frame.substr(start, frame.find('|', start) - start);
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

// TCP keeps no message boundaries, so the client must join a frame that comes in pieces and split
// frames that come together. Both happen here before connect returns.
TEST(TwsConnect, HandshakeSplitAcrossWritesAndCoalescedMessages) {
    FakeTws tws([](Peer& peer) {
        ASSERT_TRUE(peer.read_prefix());
        ASSERT_EQ(peer.read_frame(), "v165..178");
        // The version reply arrives in two writes, cut inside the length prefix and the payload.
        const std::string reply = frame(nul("173|20250415 19:38:30 British Summer Time|"));
        // Two of the four length bytes.
        peer.send_raw(reply.substr(0, 2));
        // Gives the client time to read the partial data; without the pause the pieces could
        // arrive together and the cut would not be tested.
        std::this_thread::sleep_for(50ms);
        // The other two length bytes and the first 8 bytes of the payload; the third write brings
        // the rest.
        peer.send_raw(reply.substr(2, 10));
        std::this_thread::sleep_for(50ms);
        peer.send_raw(reply.substr(12));
        ASSERT_EQ(peer.read_frame(), "71|2|28||");
        // Open orders pushed before the order id, then everything else in one write.
        peer.send_raw(frame(nul("53|1|")) + frame(nul("15|1|DU111|")) + frame(nul("9|1|41|")));
        // Keeps the connection open until the client closes it. If the script returned here, the
        // Peer would close the socket and is_connected() below could be false.
        Recorder().serve(peer, [](Peer&, const std::string&) {});
    });
    const auto client = connect(tws.address(), 28);
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_EQ((*client)->server_version(), 173);
    EXPECT_EQ((*client)->connection_time(), "20250415 19:38:30 British Summer Time");
    EXPECT_EQ((*client)->client_id(), 28);
    EXPECT_TRUE((*client)->is_connected());
    // The first call gives the id from the "9|1|41|" message itself, and later calls count up from
    // it.
    EXPECT_EQ((*client)->next_order_id(), 41);
    EXPECT_EQ((*client)->next_order_id(), 42);
}

TEST(TwsConnect, FailuresHaveTextsTheCallerCanMatch) {
    // One way for the handshake to fail. All of the texts must occur in the error message, and the
    // name labels a failed check.
    struct Case {
        std::string name;
        std::function<void(Peer&)> script;
        ErrorKind kind;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"closed before the version",
         [](Peer& peer) {
             peer.read_prefix();
             // The client's frame is read before the script returns. Closing a socket with unread
             // input may send a reset, and this case is about an orderly close.
             peer.read_frame();
         },
         ErrorKind::Handshake,
         {"connection reset during the handshake: the server closed the connection before "
          "sending its version"}},
        {"reset before the version",
         [](Peer& peer) {
             peer.read_prefix();
             peer.read_frame();
             // The client sees a failed read here rather than an end of stream, so the system's
             // own error text has to appear in the message.
             peer.reset();
         },
         ErrorKind::Handshake,
         {"connection reset", "Connection reset by peer"}},
        {"client id in use",
         [](Peer& peer) {
             peer.read_prefix();
             peer.read_frame();
             peer.send("176|20250415 19:38:30 EST|");
             // startApi has to be consumed for the same reason: the text expected below speaks of
             // a close. The error sent next must survive that close and end up in the client's
             // message.
             peer.read_frame();
             peer.send(
                 "4|2|-1|326|Unable to connect as the client id is already in use. Retry with a "
                 "unique client id.||");
         },
         ErrorKind::Handshake,
         {"connection reset during the handshake: TWS closed the connection; TWS error 326: "
          "Unable to connect as the client id is already in use."}},
        {"server too old",
         [](Peer& peer) {
             peer.read_prefix();
             peer.read_frame();
             // One of the versions below the minimum of 165 that the client offered in
             // "v165..178".
             peer.send("163|20250415 19:38:30 EST|");
             // Refused before startApi: the next thing we see is the close.
             EXPECT_EQ(peer.read_frame(), std::nullopt);
         },
         ErrorKind::ServerVersion,
         {"server version 163", "minimum version 165"}},
    };
    for (const auto& c : cases) {
        // A new server for each case, since a FakeTws accepts a single connection.
        FakeTws tws(c.script);
        const auto client = connect(tws.address(), 28);
        ASSERT_FALSE(client) << c.name;
        EXPECT_EQ(client.error().kind(), c.kind) << c.name << ": " << client.error().text();
        for (const auto& text : c.texts) {
            EXPECT_THAT(client.error().text(), HasSubstr(text)) << c.name;
        }
    }
}

TEST(TwsConnect, RefusedPortAndBadAddress) {
    // A port that was free a moment ago and has no listener.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 again asks the kernel for a free port. The socket is bound but does not listen, and
    // closing it leaves a port where a connection is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const auto refused = connect(target, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Connect);
    // Compared in full, so both the target address and the system's reason are fixed parts of the
    // text.
    EXPECT_EQ(refused.error().text(), "cannot connect to " + target + ": Connection refused");

    // In order: no port separator, an empty port, an empty host, a port above 65535 and a port
    // that is not a number. The kind is InvalidArgument rather than Connect, which sets a
    // malformed address apart from an unreachable one.
    for (const std::string bad : {"localhost", "localhost:", ":4002", "host:99999", "host:x"}) {
        const auto invalid = connect(bad, 1);
        ASSERT_FALSE(invalid) << bad;
        EXPECT_EQ(invalid.error().kind(), ErrorKind::InvalidArgument) << bad;
    }
}

// One fake session answering the requests of the tests below the way TWS does.
void answer_like_tws(Peer& peer, const std::string& frame) {
    // Branches are tried from the top and compare the start of the frame or all of it. A frame
    // that matches none, such as the cancellation "64|1|", gets no reply and shows up only in the
    // Recorder.
    if (frame == "17|1|") {
        peer.send("15|1|DU111,DU222|");
    } else if (starts_with(frame, "62|1|")) {
        // The id is field 2 where a version number follows the message id, as in "62|1|<id>|".
        // Requests such as 81 and 92 have no version, so their id is field 1.
        const auto id = request_id_of(frame, 2);
        peer.send("63|1|" + id + "|DU111|NetLiquidation|250.50|USD|");
        // Put between the two values on purpose: the warning carries the request's id but must
        // neither appear as an item nor end the snapshot.
        peer.send("4|2|" + id + "|2100|API client has been unsubscribed from account data.||");
        peer.send("63|1|" + id + "|DU222|NetLiquidation|99|USD|");
        peer.send("64|1|" + id + "|");
    } else if (frame == "61|1|") {
        // Position rows carry no request id, so overlapping requests could not be told apart by
        // their answers.
        peer.send("61|3|DU111|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|-20|12.5|");
        peer.send("62|1|");
    } else if (frame == "16|1|") {
        peer.send("3|7|Submitted|0|10|0|99|0|0|28||0|");
        peer.send("53|1|");
    } else if (starts_with(frame, "81|")) {
        const auto id = request_id_of(frame, 1);
        peer.send("79|" + id + "|1|265598|AAPL|STK|NASDAQ|USD|1|OPT|APPLE INC||");
    } else if (starts_with(frame, "9|8|")) {
        const auto id = request_id_of(frame, 2);
        // The symbol NOPE selects the failing answer. The error carries the request's id and no
        // end marker follows it, so the error alone has to finish the lookup.
        if (frame.find("|NOPE|") != std::string::npos) {
            peer.send("4|2|" + id + "|200|No security definition has been found for the request||");
        } else {
            peer.send("10|" + id +
                      "|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||LMT|SMART|1|0|APPLE "
                      "INC|NASDAQ||Technology|Computers|Computers|US/Eastern|"
                      "20250101:0400-20250101:2000;20250102:CLOSED|20250101:0930-20250101:1600|||"
                      "0|1|||26||COMMON|1|1|100|");
            // The details are complete only when this marker arrives, since a request may match
            // several contracts.
            peer.send("52|1|" + id + "|");
        }
    } else if (starts_with(frame, "92|")) {
        const auto id = request_id_of(frame, 1);
        // The last value is the largest double, which stands for "not set" and is expected as
        // nullopt, not as a number.
        peer.send("94|" + id + "|-12.5|100|1.7976931348623157E308|");
    } else if (starts_with(frame, "4|1|")) {
        const auto id = request_id_of(frame, 2);
        // The id 999 stands for an order that does not exist; its cancellation is answered by the
        // error alone.
        if (id == "999") {
            peer.send("4|2|999|10147|OrderId 999 that needs to be cancelled is not found.||");
        } else {
            // The cancel stream has to end at the Cancelled status, so the 202 message sent last
            // does not become a third item.
            peer.send("3|" + id + "|PendingCancel|0|10|0|99|0|0|28||0|");
            peer.send("3|" + id + "|Cancelled|0|10|0|99|0|0|28||0|");
            peer.send("4|2|" + id + "|202|Order Canceled - reason:||");
        }
    } else if (starts_with(frame, "1|11|")) {
        const auto id = request_id_of(frame, 2);
        if (frame.find("|NOPE|") != std::string::npos) {
            peer.send("4|2|" + id + "|200|No security definition has been found for the request||");
        } else {
            // A warning for this very request, sent before its first tick. It must reach the sink
            // without ending the stream.
            peer.send("4|2|" + id +
                      "|10167|Requested market data is not subscribed. Displaying delayed market "
                      "data.||");
            peer.send("81|" + id + "|0.01|9c0001|3|");
            peer.send("1|6|" + id + "|66|150.25|100|0|");
            peer.send("1|6|" + id + "|x|");  // undecodable: dropped, the stream goes on
            peer.send("46|6|" + id + "|88|1765800000|");
        }
    } else if (starts_with(frame, "3|")) {
        const auto id = request_id_of(frame, 1);
        // The order matters to the test: two messages that must not be delivered come first, so
        // the first item it reads has to be the error for the undecodable open order.
        peer.send("4|2|-1|2158|Sec-def data farm connection is OK:secdefil||");
        // A tick price that uses the order's id as its request id. No market-data request has that
        // id, and the matching number must not bring the tick into the order updates.
        peer.send("1|6|" + id + "|1|150.25|100|0|");  // an unknown message id
        peer.send("5|" + id + "|x|");                 // an undecodable open order
        peer.send("3|" + id + "|PreSubmitted|0|100|0|99|0|0|28||0|");
        peer.send("4|2|" + id + "|399|Order Message: Warning||");
    }
}

// Members are destroyed in reverse order, and this relies on it: client_ goes first and closes the
// socket, which ends the serve loop; tws_ then joins its thread; recorder_, which that thread
// uses, goes last.
class TwsSession : public ::testing::Test {
  protected:
    void SetUp() override {
        auto connected = connect(tws_.address(), 28);
        // A fatal failure in SetUp makes gtest skip the test body, so tests may use client_
        // without checking it.
        ASSERT_TRUE(connected) << connected.error().text();
        client_ = std::move(*connected);
    }

    Recorder recorder_;
    // The thread may start while the fixture is still being built, but the script runs only after
    // a client has connected, which SetUp does later.
    FakeTws tws_{[this](Peer& peer) {
        peer.handshake();
        recorder_.serve(peer, answer_like_tws);
    }};
    std::shared_ptr<Client> client_;
};

// Reads until next() gives nullopt, keeping error items in the result. Use it only for requests
// that end by themselves; on an open stream such as order updates it would go on waiting.
template <typename T>
std::vector<Result<T>> drain(Subscription<T>& subscription) {
    std::vector<Result<T>> items;
    while (auto item = subscription.next()) {
        items.push_back(std::move(*item));
    }
    return items;
}

TEST_F(TwsSession, SnapshotsEndAtTheirEndMarkerAndAreCancelled) {
    EXPECT_EQ(client_->managed_accounts().value(), (std::vector<std::string>{"DU111", "DU222"}));

    auto summary = client_->request_account_summary("All", "NetLiquidation").value();
    const auto values = drain(summary);
    ASSERT_EQ(values.size(), 2u);  // the 2100 warning is not an item
    EXPECT_EQ(values[0]->account, "DU111");
    EXPECT_EQ(values[1]->value, "99");
    // The end marker is not among the items; it shows only as the end of the subscription.
    EXPECT_TRUE(summary.ended());
    // This may be the request "62|1|<id>|..." or already its cancellation "63|1|<id>|". Both hold
    // the id in field 2, so the lookup works either way.
    const auto request = recorder_.frames().back();
    // `summary` is still alive at this point, so the cancellation is caused by the end of the
    // snapshot and not by the release of the subscription.
    EXPECT_TRUE(recorder_.wait_for("63|1|" + request_id_of(request, 2) + "|"));

    auto positions = client_->request_positions().value();
    const auto held = drain(positions);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->position, -20);
    EXPECT_EQ(held[0]->contract.symbol, "AAPL");
    EXPECT_TRUE(recorder_.wait_for("64|1|"));

    auto open_orders = client_->request_all_open_orders().value();
    const auto orders = drain(open_orders);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(std::get<OrderStatus>(*orders[0]).order_id, 7);
}

// As the rows carry no id, the client has to hold a request back until the previous answer is
// complete. Mixed answers would show as a count other than 1 in one of the threads.
TEST_F(TwsSession, ConcurrentPositionRequestsAreAnsweredOneAfterTheOther) {
    std::vector<std::future<std::size_t>> results;
    for (int i = 0; i < 4; ++i) {
        results.push_back(std::async(std::launch::async, [this] {
            auto positions = client_->request_positions().value();
            return drain(positions).size();
        }));
    }
    for (auto& result : results) {
        EXPECT_EQ(result.get(), 1u);
    }
    // Each cancellation follows its own request, so once four have arrived the four requests are
    // in the recording too.
    EXPECT_TRUE(recorder_.wait_for("64|1|", 4));
    const auto frames = recorder_.frames();
    // Four requests on the wire show that the callers did not share one answer.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "61|1|"), 4);
}

TEST_F(TwsSession, LookupsReturnTheirReplyOrTheServersError) {
    const auto symbols = client_->matching_symbols("AAPL");
    ASSERT_TRUE(symbols) << symbols.error().text();
    // The result has two layers: the outer one holds an error or a reply, the inner optional says
    // whether there is a list.
    ASSERT_TRUE(*symbols);
    ASSERT_EQ((*symbols)->size(), 1u);
    EXPECT_EQ((**symbols)[0].contract.description, "APPLE INC");
    EXPECT_EQ((**symbols)[0].derivative_sec_types, std::vector<std::string>{"OPT"});

    const auto details = client_->contract_details(Contract::stock("AAPL"));
    ASSERT_TRUE(details) << details.error().text();
    ASSERT_EQ(details->size(), 1u);
    EXPECT_EQ((*details)[0].long_name, "APPLE INC");
    // The reply holds "20250101:0400-20250101:2000;20250102:CLOSED", so a closed day counts as an
    // entry of its own.
    EXPECT_EQ((*details)[0].trading_hours.size(), 2u);

    const auto missing = client_->contract_details(Contract::stock("NOPE"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Server);
    EXPECT_EQ(missing.error().code(), 200);
    EXPECT_EQ(missing.error().text(),
              "TWS error 200: No security definition has been found for the request");

    // The explicit length of 3 keeps the NUL inside the string. NUL ends a field on the wire, so
    // this text would turn one field into two; it has to be refused before anything is sent.
    const auto injected = client_->matching_symbols(std::string("A\0B", 3));
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().kind(), ErrorKind::InvalidArgument);
}

TEST_F(TwsSession, OrdersUpdatesAndCancellation) {
    // Subscribed before the order is placed, so that none of the replies can be missed.
    auto updates = client_->subscribe_order_updates().value();
    Order order;
    order.action = "BUY";
    order.total_quantity = 100;
    order.order_type = "MKT";
    order.tif = "DAY";
    const auto id = client_->next_order_id();
    ASSERT_TRUE(client_->place_order(id, Contract::stock("AAPL"), order));
    // The expected frame comes from the encoder itself at the session's version. This checks that
    // place_order sends that encoding, not that the encoding is right.
    EXPECT_TRUE(recorder_.wait_for(
        pipes(encode_place_order(id, Contract::stock("AAPL"), order, client_->server_version())
                  .value())));

    // Farm notices (id -1) and unknown messages are not delivered; an undecodable open order
    // is an error item, and TWS messages about the order are notices.
    auto first = updates.next_for(10s);
    // The outer optional says that an item came in time, the inner Result whether it is a value or
    // an error.
    ASSERT_TRUE(first && !*first);
    EXPECT_EQ(first->error().kind(), ErrorKind::Protocol);
    auto status = updates.next_for(10s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(std::get<OrderStatus>(**status).status, "PreSubmitted");
    auto warning = updates.next_for(10s);
    ASSERT_TRUE(warning && *warning);
    EXPECT_EQ(std::get<Notice>(**warning).code, 399);
    // The server sent five messages and three came out. try_next does not wait, and the
    // subscription stays open because order updates have no end marker.
    EXPECT_FALSE(updates.try_next());
    EXPECT_FALSE(updates.ended());

    // Cancelling opens a stream of its own, while `updates` is still subscribed.
    auto cancel = client_->cancel_order(id).value();
    const auto cancel_items = drain(cancel);
    ASSERT_EQ(cancel_items.size(), 2u);  // PendingCancel, Cancelled; then the stream ends
    EXPECT_EQ(std::get<OrderStatus>(*cancel_items[1]).status, "Cancelled");

    auto unknown = client_->cancel_order(999).value();
    const auto unknown_items = drain(unknown);
    // The refusal arrives as a Notice item, not as an error, and it also ends the stream.
    ASSERT_EQ(unknown_items.size(), 1u);
    EXPECT_EQ(std::get<Notice>(*unknown_items[0]).code, 10147);
}

// Four threads take 1000 ids each at the same time. Gaps would be allowed in principle, but a
// repeated id would be refused by the set.
TEST_F(TwsSession, OrderIdsNeverRepeatAcrossThreads) {
    std::vector<std::future<std::vector<std::int64_t>>> takers;
    for (int t = 0; t < 4; ++t) {
        takers.push_back(std::async(std::launch::async, [this] {
            std::vector<std::int64_t> ids;
            for (int i = 0; i < 1000; ++i) {
                ids.push_back(client_->next_order_id());
            }
            return ids;
        }));
    }
    std::set<std::int64_t> seen;
    for (auto& taker : takers) {
        for (const auto id : taker.get()) {
            // insert reports false for an id that is already present, and the message then names
            // that id.
            EXPECT_TRUE(seen.insert(id).second) << id;
        }
    }
    EXPECT_EQ(seen.size(), 4000u);
    // The handshake announced 1 as the next valid id, so the first id handed out must be 1 itself.
    EXPECT_EQ(*seen.begin(), 1);
}

TEST_F(TwsSession, PnlStreamsUntilReleasedAndEndsWithTheClient) {
    auto pnl = client_->request_pnl("DU111", "").value();
    const auto first = pnl.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->daily, -12.5);
    EXPECT_EQ((*first)->unrealized, 100);
    EXPECT_EQ((*first)->realized, std::nullopt);
    // The request was stored before its answer was sent, and `first` has been received, so the
    // last frame belongs to this request.
    const auto request = recorder_.frames().back();

    {
        auto released = client_->request_pnl("DU222", "").value();
        // Waiting for an item makes sure the server has recorded the request before the scope
        // releases it.
        ASSERT_TRUE(released.next());
    }
    // Again either the request or its cancellation; both have the id in field 1.
    const auto second_request = recorder_.frames().back();
    EXPECT_TRUE(recorder_.wait_for("93|" + request_id_of(second_request, 1) + "|"));

    // Releasing the last reference closes the socket and ends the subscription without error.
    std::thread waiter([&] { EXPECT_EQ(pnl.next(), std::nullopt); });
    client_.reset();
    waiter.join();
    EXPECT_TRUE(pnl.ended());
    EXPECT_TRUE(recorder_.wait_closed());
    const auto frames = recorder_.frames();
    // Closing the socket ends the stream on the server as well, so no separate cancellation is
    // sent for it. wait_closed came first, so the recording is complete and a count of 0 is final.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "93|" + request_id_of(request, 1) + "|"), 0);
}

/// Collects the calls of a market-data sink, which come on the reader thread.
class SinkCalls {
  public:
    // The returned function keeps a pointer to this object, so the SinkCalls must outlive the
    // stream. The tests declare it outside the stream's scope for that reason.
    MarketDataSink sink() {
        return [this](Result<MarketDataItem> item) {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            changed_.notify_all();
        };
    }
    /// The first `count` calls, once they have come (at most 10 s).
    std::vector<Result<MarketDataItem>> wait_for(std::size_t count) {
        // Returns what has come so far, which may be fewer than `count` after a timeout or more if
        // calls keep arriving. Callers check the size themselves.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return items_.size() >= count; });
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result<MarketDataItem>> items_;
};

TEST_F(TwsSession, MarketDataStreamsToItsSinkUntilReleased) {
    // This request gets no reply, so the test can only watch for its frame, in which Delayed is
    // written as 3.
    ASSERT_TRUE(client_->request_market_data_type(MarketDataType::Delayed));
    EXPECT_TRUE(recorder_.wait_for("59|1|3|"));

    SinkCalls calls;
    std::string request;
    {
        auto stream = client_->request_market_data(Contract::stock("AAPL"), calls.sink()).value();
        const auto items = calls.wait_for(4);
        // The server sent five messages. The undecodable price in the middle makes no call,
        // neither as a value nor as an error.
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(std::get<Notice>(*items[0]).code, 10167);
        EXPECT_EQ(*items[1], MarketDataItem(TickReqParams{stream.id(), 0.01, "9c0001", 3}));
        EXPECT_EQ(*items[2], MarketDataItem(TickPrice{stream.id(), kDelayedBid, 150.25, 100, 0}));
        EXPECT_EQ(*items[3],
                  MarketDataItem(TickString{stream.id(), kDelayedLastTimestamp, "1765800000"}));
        request = "1|11|" + std::to_string(stream.id()) + "|0|AAPL|STK||0|||SMART||USD|||0||0|0||";
        EXPECT_EQ(recorder_.frames().back(), request);
    }
    // The scope above has released the stream, and that sends the cancellation with the stream's
    // own id.
    EXPECT_TRUE(recorder_.wait_for("2|2|" + request_id_of(request, 2) + "|"));
}

TEST_F(TwsSession, RefusedMarketDataEndsWithTheErrorAndNeedsNoCancel) {
    SinkCalls calls;
    std::string request;
    {
        auto stream = client_->request_market_data(Contract::stock("NOPE"), calls.sink()).value();
        const auto items = calls.wait_for(1);
        ASSERT_EQ(items.size(), 1u);
        ASSERT_FALSE(items[0]);
        EXPECT_EQ(items[0].error().kind(), ErrorKind::Server);
        EXPECT_EQ(items[0].error().code(), 200);
        request = recorder_.frames().back();
    }
    // The next request's frame follows directly: no cancellation went out for the refused one.
    EXPECT_TRUE(client_->managed_accounts());
    const auto frames = recorder_.frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "2|2|" + request_id_of(request, 2) + "|"),
              0);
}

TEST(TwsConnection, PeerCloseEndsStreamsWithAnErrorAndRefusesNewRequests) {
    // Holds back the close until all three subscriptions exist. It is declared before the server
    // so that it outlives the server thread, which waits on it.
    std::promise<void> go;
    auto went = go.get_future();
    FakeTws tws([&](Peer& peer) {
        peer.handshake();
        ASSERT_TRUE(peer.read_frame());  // reqPnL
        ASSERT_TRUE(peer.read_frame());  // reqMktData
        went.wait();
        peer.close();
    });
    auto client = connect(tws.address(), 28).value();
    auto pnl = client->request_pnl("DU111", "").value();
    auto updates = client->subscribe_order_updates().value();
    SinkCalls quotes;
    auto market_data = client->request_market_data(Contract::stock("AAPL"), quotes.sink()).value();
    go.set_value();
    const auto item = pnl.next();
    ASSERT_TRUE(item && !*item);
    EXPECT_EQ(item->error().kind(), ErrorKind::Disconnected);
    EXPECT_EQ(item->error().text(), "TWS closed the connection");
    // The error is the last item, and after it the stream is at its end.
    EXPECT_EQ(pnl.next(), std::nullopt);
    // Taking the error does not yet mark the subscription as ended; only the next read, which
    // finds nothing more, does.
    EXPECT_TRUE(updates.next_for(10s) && !updates.ended());
    EXPECT_EQ(updates.next(), std::nullopt);
    EXPECT_FALSE(client->is_connected());
    // A new request fails at once and repeats why the connection was lost.
    const auto refused = client->managed_accounts();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "not connected to TWS: TWS closed the connection");
    const auto ended = quotes.wait_for(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].error().text(), "TWS closed the connection");
    EXPECT_FALSE(client->request_market_data(Contract::stock("AAPL"), quotes.sink()));
}

TEST(TwsConnection, LargeAnswersArriveWholeAndAnUnreadOneHoldsNothingElseBack) {
    constexpr int kPositions = 5000;  // several times what the reader queues before it waits
    // Filled before the server starts and declared ahead of it, since the server thread uses it by
    // reference.
    std::string answer;
    for (int i = 0; i < kPositions; ++i) {
        // The position equals the row number, so a lost, repeated or reordered row shows up as a
        // mismatch at its index.
        answer += frame(nul("61|3|DU111|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|" +
                            std::to_string(i) + "|12.5|"));
    }
    answer += frame(nul("62|1|"));
    Recorder recorder;
    FakeTws tws([&](Peer& peer) {
        peer.handshake();
        recorder.serve(peer, [&](Peer& server, const std::string& request) {
            if (request == "61|1|") {
                // One send for the whole answer. It can block until the client has read enough,
                // and until then the server thread answers nothing else.
                server.send_raw(answer);
            } else {
                answer_like_tws(server, request);
            }
        });
    });
    auto client = connect(tws.address(), 28).value();

    auto read = client->request_positions().value();
    const auto held = drain(read);
    ASSERT_EQ(held.size(), std::size_t{kPositions});
    for (int i = 0; i < kPositions; ++i) {
        ASSERT_TRUE(held[i]) << i;
        ASSERT_EQ(held[i]->position, i);
    }

    // Nobody reads this answer: the reader waits for it once, then goes on routing.
    auto unread = client->request_positions().value();
    EXPECT_EQ(client->managed_accounts().value(), (std::vector<std::string>{"DU111", "DU222"}));
    { auto released = std::move(unread); }
    // Releasing the unread answer must leave the connection usable as well.
    EXPECT_EQ(client->managed_accounts().value(), (std::vector<std::string>{"DU111", "DU222"}));
}

TEST(TwsConnection, OversizedFrameDropsTheConnection) {
    FakeTws tws([&](Peer& peer) {
        peer.handshake();
        ASSERT_TRUE(peer.read_frame());  // reqPnL
        // A length of 0x7FFFFFFF, or 2147483647, with no payload behind it. The client has to
        // refuse it from the four length bytes alone, instead of allocating or waiting for the
        // data.
        peer.send_raw(std::string("\x7F\xFF\xFF\xFF", 4));
        EXPECT_EQ(peer.read_frame(), std::nullopt);  // the client hangs up
    });
    auto client = connect(tws.address(), 28).value();
    auto pnl = client->request_pnl("DU111", "").value();
    // The waiting subscription receives the reason for the drop as its error item.
    const auto item = pnl.next();
    ASSERT_TRUE(item && !*item);
    EXPECT_EQ(item->error().kind(), ErrorKind::Protocol);
    EXPECT_EQ(item->error().text(),
              "connection dropped: message length 2147483647 exceeds the limit of 16777215 bytes");
}

}  // namespace
}  // namespace tws
