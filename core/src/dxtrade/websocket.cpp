/*
 * Opens and runs a WebSocket client connection, plain or TLS, by driving Asio's asynchronous
 * operations from the calling thread. Opening goes through name resolution, TCP connect, a TLS
 * handshake if the URL asks for one, and the upgrade. Each of these steps starts an operation
 * whose handler sets a flag, then runs the io_context until that flag is set or the shared
 * deadline is reached. A redirect starts the sequence again with a new URL. On success the
 * io_context, the TLS context and the stream move together into one object, which serves the reads
 * and the close.
 */
#include "dxtrade/websocket.hpp"

// Asio's scheduler trips GCC's flow-based null-dereference check once inlined here.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <exception>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "quenda/limits.hpp"

namespace quenda::dxtrade {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Counts redirects followed, so one connect makes at most four attempts.
constexpr int kMaxRedirects = 3;
constexpr auto kCloseGrace = std::chrono::milliseconds(250);

using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<beast::ssl_stream<tcp::socket>>;

// Serves both stream types, since get_lowest_layer finds the TCP socket with or without TLS in
// between. No background thread runs the io_context: handlers run only inside this object's own
// calls, so pings wait until somebody reads. The flags have no lock, so calls must not overlap.
// The read handler captures `this`, which ties the object to its address while a read is pending.
template <typename Stream>
class BeastWebSocket final : public WebSocket {
  public:
    // `tls` is null for a plain stream.
    BeastWebSocket(std::unique_ptr<asio::io_context> io, std::unique_ptr<asio::ssl::context> tls,
                   std::unique_ptr<Stream> stream)
        : io_(std::move(io)), tls_(std::move(tls)), stream_(std::move(stream)) {}

    ~BeastWebSocket() override {
        // Dropped without close(): the socket goes without a closing handshake. Nothing may leave
        // a destructor, so a failure while the cancelled operations finish is dropped with them.
        try {
            beast::error_code ignored;
            // Closing the socket makes a pending read complete with an error, and poll() then runs
            // its handler without blocking. The restart is needed because a stopped io_context
            // would run nothing.
            beast::get_lowest_layer(*stream_).close(ignored);
            io_->restart();
            io_->poll();
        } catch (...) {
        }
    }

    WsRead read_for(std::chrono::milliseconds wait) override {
        // Beast allows one read at a time, so a read left over from a timed-out call is taken up
        // again and not started twice. The buffer is cleared only when no read is pending, as it
        // may already hold part of a message.
        if (!read_pending_) {
            buffer_.clear();
            read_pending_ = true;
            read_done_ = false;
            stream_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
                read_done_ = true;
                read_error_ = ec;
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!read_done_) {
            // An io_context that runs out of work stops itself and then returns at once from each
            // run call until it is restarted.
            if (io_->stopped()) {
                io_->restart();
            }
            // A result of 0 can also mean that the io_context had stopped, so the clock has to
            // confirm the time-out. One handler need not finish the message either, since a read
            // may take several steps; the loop goes on until the read handler has set its flag.
            if (io_->run_one_until(deadline) == 0 && std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
        if (!read_done_) {
            return {WsRead::Kind::TimedOut, {}};
        }
        // From here the result is taken, whatever it is, and the next call starts a new read.
        read_pending_ = false;
        // Beast reports the peer's close message as this error code, so it is told apart from real
        // failures before the general check.
        if (read_error_ == websocket::error::closed) {
            return {WsRead::Kind::Close, {}};
        }
        if (read_error_) {
            return {WsRead::Kind::Failed, read_error_.message()};
        }
        // got_text() describes the message just completed, so it is asked before another read can
        // start. The text is copied out because the next read clears the buffer.
        const auto kind = stream_->got_text() ? WsRead::Kind::Text : WsRead::Kind::Binary;
        return {kind, beast::buffers_to_string(buffer_.data())};
    }

    void close() override {
        if (closed_) {
            return;
        }
        // Set before any work, so a second call does nothing.
        closed_ = true;
        // When the WebSocket is no longer open, for example after the peer's close, no close
        // message is sent and only the socket is shut.
        if (stream_->is_open()) {
            bool done = false;
            stream_->async_close(websocket::close_reason{},
                                 [&done](beast::error_code) { done = true; });
            const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
            // The wait also covers a read left pending by an earlier time-out; the one grace
            // period bounds both.
            while (!done || (read_pending_ && !read_done_)) {
                if (io_->stopped()) {
                    io_->restart();
                }
                if (io_->run_one_until(deadline) == 0 &&
                    std::chrono::steady_clock::now() >= deadline) {
                    break;
                }
            }
        }
        beast::error_code ignored;
        beast::get_lowest_layer(*stream_).close(ignored);
        // Let cancelled handlers run while their buffers are still alive.
        io_->restart();
        io_->poll();
    }

  private:
    // Members are destroyed in reverse order, and the stream refers to both contexts. It must
    // therefore stay declared after them, or it would outlive what it uses.
    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<asio::ssl::context> tls_;
    std::unique_ptr<Stream> stream_;
    beast::flat_buffer buffer_;
    // Pending spans the time from starting a read to handing out its result; done is set by the
    // handler in between. A timed-out call leaves pending true and done false.
    bool read_pending_ = false;
    bool read_done_ = false;
    bool closed_ = false;
    // Holds a result only once `read_done_` is true.
    beast::error_code read_error_;
};

// Lays the upgrade request out exactly as `headers` says: Beast's own fields (its User-Agent
// among them) are replaced, its Sec-WebSocket-Key is kept since it checks the answer against it.
template <typename Stream>
void set_upgrade_headers(Stream& stream, const UpgradeRequest& request) {
    // The decorator runs later, when Beast builds the request during the handshake, so it keeps
    // its own copy of `request`.
    stream.set_option(websocket::stream_base::decorator([request](websocket::request_type& req) {
        // Copied into a string because the lookup returns a view into the fields that clear() is
        // about to delete.
        const std::string key(req[http::field::sec_websocket_key]);
        req.clear();
        for (const auto& [name, value] : upgrade_headers(request, key)) {
            req.insert(beast::string_view(name.data(), name.size()),
                       beast::string_view(value.data(), value.size()));
        }
    }));
}

// After a successful attempt() exactly one of the two is set. upgrade() leaves both empty when the
// channel opens, because its caller still owns the stream and fills in the socket.
struct Attempt {
    std::unique_ptr<WebSocket> socket;
    std::optional<std::string> redirect;  ///< the next URL when the answer was a redirect
};

std::string_view view(beast::string_view text) {
    return {text.data(), text.size()};
}

std::string describe_refusal(const websocket::response_type& response) {
    return fmt::format("HTTP error: {} {}", response.result_int(), view(response.reason()));
}

using Deadline = std::chrono::steady_clock::time_point;

std::string timed_out_text() {
    return fmt::format("timed out: the push channel did not open within {} s",
                       limits::kWebSocketOpen.count());
}

/// Runs `io` until the operation started before sets `done`. At `deadline` it calls `cancel`
/// (closing the socket or cancelling the resolver), lets the aborted operation finish and gives
/// false. Every step of opening the channel goes through here, so none waits past the deadline.
template <typename Cancel>
bool finish_by(asio::io_context& io, const bool& done, Deadline deadline, Cancel cancel) {
    // The step before may have left the io_context stopped for lack of work, and then nothing
    // would run.
    io.restart();
    while (!done) {
        if (io.run_one_until(deadline) == 0 && std::chrono::steady_clock::now() >= deadline) {
            cancel();
            io.restart();
            // Runs until no work is left, so the aborted handler is finished before this returns.
            // The handlers write through references to the caller's local variables, which would
            // otherwise be gone by then.
            io.run();
            return false;
        }
        if (io.stopped()) {
            io.restart();
        }
    }
    return true;
}

template <typename Stream>
void close_lowest_layer(Stream& stream) {
    beast::error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
}

template <typename Stream>
tl::expected<Attempt, std::string> upgrade(asio::io_context& io, Stream& stream,
                                           const UpgradeRequest& request, const WsUrl& url,
                                           Deadline deadline) {
    // Has to come before the handshake, which is when the decorator is applied.
    set_upgrade_headers(stream, request);
    // The asynchronous handshake hands over the answer even when it declines the upgrade (the
    // synchronous one of Boost 1.74 does not), which redirects need.
    websocket::response_type response;
    beast::error_code ec;
    bool done = false;
    stream.async_handshake(response, request.host, url.target,
                           [&ec, &done](beast::error_code result) {
                               ec = result;
                               done = true;
                           });
    if (!finish_by(io, done, deadline, [&stream] { close_lowest_layer(stream); })) {
        return tl::unexpected(timed_out_text());
    }
    if (!ec) {
        // Caps the size of an incoming message; a larger one makes the read fail.
        stream.read_message_max(limits::kPushMessageBytes);
        return Attempt{};
    }
    // This code means that the server answered with ordinary HTTP and did not switch protocols, so
    // `response` is filled in and can be examined.
    if (ec == websocket::error::upgrade_declined) {
        const unsigned status = response.result_int();
        // A 302 with a Location becomes a redirect. A 302 without one is reported as a refusal,
        // just like a 404, which reads "HTTP error: 404 Not Found".
        if (status >= 300 && status < 400 && response.count(http::field::location) > 0) {
            auto next = redirect_target(url, view(response[http::field::location]));
            if (!next) {
                return tl::unexpected(next.error());
            }
            return Attempt{nullptr, *next};
        }
        return tl::unexpected(describe_refusal(response));
    }
    return tl::unexpected(ec.message());
}

// The certificate must name `host`: as an IP address when it is one, as a DNS name otherwise.
bool expect_peer_name(SSL* ssl, const std::string& host) {
    // The parameters belong to `ssl` and must not be freed here. They are consulted during the
    // handshake, so this has to be called before it.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    beast::error_code not_address;
    // Used purely as a test: an error means that `host` is not a literal IP address and is to be
    // matched as a DNS name.
    asio::ip::make_address(host, not_address);
    return not_address ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1
                       : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
}

tl::expected<tcp::resolver::results_type, std::string> resolve(asio::io_context& io,
                                                               const WsUrl& url,
                                                               Deadline deadline) {
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    beast::error_code ec;
    bool done = false;
    resolver.async_resolve(url.host, url.port,
                           [&](beast::error_code result, tcp::resolver::results_type found) {
                               ec = result;
                               endpoints = std::move(found);
                               done = true;
                           });
    if (!finish_by(io, done, deadline, [&resolver] { resolver.cancel(); })) {
        return tl::unexpected(timed_out_text());
    }
    if (ec) {
        return tl::unexpected(fmt::format("IO error: {}", ec.message()));
    }
    return endpoints;
}

/// Connects `socket` to the first of `endpoints` that accepts.
tl::expected<void, std::string> connect_tcp(asio::io_context& io, tcp::socket& socket,
                                            const tcp::resolver::results_type& endpoints,
                                            Deadline deadline) {
    beast::error_code ec;
    bool done = false;
    // Tries the endpoints in order; `ec` reports a failure only when none of them accepted.
    asio::async_connect(socket, endpoints, [&](beast::error_code result, const tcp::endpoint&) {
        ec = result;
        done = true;
    });
    if (!finish_by(io, done, deadline, [&socket] {
            beast::error_code ignored;
            socket.close(ignored);
        })) {
        return tl::unexpected(timed_out_text());
    }
    if (ec) {
        return tl::unexpected(fmt::format("IO error: {}", ec.message()));
    }
    // Turns off Nagle's algorithm so that small frames go out without delay. A failure to set it
    // is not reported, as the connection works without it.
    socket.set_option(tcp::no_delay(true), ec);
    return {};
}

tl::expected<Attempt, std::string> attempt(const UpgradeRequest& request, Deadline deadline) {
    auto url = parse_ws_url(request.url);
    if (!url) {
        return tl::unexpected(url.error());
    }
    // Held by pointer because the stream keeps a reference to the io_context: its address must not
    // change when ownership moves into the socket object. The hint 1 tells Asio that a single
    // thread will run it.
    auto io = std::make_unique<asio::io_context>(1);
    beast::error_code ec;
    const auto endpoints = resolve(*io, *url, deadline);
    if (!endpoints) {
        return tl::unexpected(endpoints.error());
    }
    if (!url->tls) {
        auto stream = std::make_unique<PlainStream>(*io);
        if (auto connected = connect_tcp(*io, stream->next_layer(), *endpoints, deadline);
            !connected) {
            return tl::unexpected(connected.error());
        }
        auto result = upgrade(*io, *stream, request, *url, deadline);
        // After a redirect no socket is made; the stream and its connection are dropped on return,
        // and the next attempt opens its own.
        if (result && !result->redirect) {
            result->socket = std::make_unique<BeastWebSocket<PlainStream>>(std::move(io), nullptr,
                                                                           std::move(stream));
        }
        return result;
    }
    // Trust comes from OpenSSL's default certificate locations. These settings go on the context
    // before the stream is created, because a new SSL object takes its verification mode from the
    // context at that moment.
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->set_default_verify_paths(ec);
    tls->set_verify_mode(asio::ssl::verify_peer);
    auto stream = std::make_unique<TlsStream>(*io, *tls);
    // Borrowed from the stream, which frees it. The server name and the expected peer name are
    // both set on it before the handshake uses them.
    SSL* ssl = stream->next_layer().native_handle();
    // SNI: what SSL_set_tlsext_host_name expands to, without its C cast. The name is checked
    // by OpenSSL's own verification, so a refusal carries the reason.
    if (SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(url->host.c_str())) != 1 ||
        !expect_peer_name(ssl, url->host)) {
        return tl::unexpected(std::string("TLS error: cannot set the server name"));
    }
    if (auto connected = connect_tcp(*io, beast::get_lowest_layer(*stream), *endpoints, deadline);
        !connected) {
        return tl::unexpected(connected.error());
    }
    bool shaken = false;
    // Needs the TCP connection made above, and has to succeed before the upgrade request can be
    // sent through it.
    stream->next_layer().async_handshake(asio::ssl::stream_base::client,
                                         [&](beast::error_code result) {
                                             ec = result;
                                             shaken = true;
                                         });
    if (!finish_by(*io, shaken, deadline, [&stream] { close_lowest_layer(*stream); })) {
        return tl::unexpected(timed_out_text());
    }
    if (ec) {
        // The handshake error alone is general, so a failed certificate check adds its own reason,
        // such as an expired certificate. X509_V_OK here means that the handshake failed for
        // something other than the certificate.
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            return tl::unexpected(fmt::format("TLS error: {}: {}", ec.message(),
                                              X509_verify_cert_error_string(verified)));
        }
        return tl::unexpected(fmt::format("TLS error: {}", ec.message()));
    }
    auto result = upgrade(*io, *stream, request, *url, deadline);
    if (result && !result->redirect) {
        // The TLS context moves along with the stream, which goes on using it for as long as the
        // connection lives.
        result->socket = std::make_unique<BeastWebSocket<TlsStream>>(std::move(io), std::move(tls),
                                                                     std::move(stream));
    }
    return result;
}

}  // namespace

Result<std::unique_ptr<WebSocket>> WebSocket::connect(const UpgradeRequest& request) {
    // Fixed once, before the loop, so that redirects share the time and do not each get a fresh
    // allowance.
    const Deadline deadline = std::chrono::steady_clock::now() + limits::kWebSocketOpen;
    UpgradeRequest current = request;
    // Asio and the TLS context report some failures (allocation, a failing completion handler)
    // only by throwing; they end the opening like any other failure.
    try {
        for (int redirects = 0;; ++redirects) {
            auto result = attempt(current, deadline);
            if (!result) {
                return fail(Error::websocket(result.error()));
            }
            if (!result->redirect) {
                return std::move(result->socket);
            }
            // `redirects` is the number already followed. It is 0 on the first attempt, so a
            // redirect answer to the fourth attempt, where it is 3, ends the opening.
            if (redirects == kMaxRedirects) {
                return fail(Error::websocket("Too many redirects"));
            }
            current.url = *result->redirect;
            // The host is derived from the new URL and must change with it, since the handshake is
            // given both; the rest of the request is carried over.
            current.host = upgrade_host(current.url);
        }
    } catch (const std::exception& error) {
        return fail(Error::websocket(error.what()));
    }
}

}  // namespace quenda::dxtrade
