/*
 * Serves simulated TWS clients over loopback TCP on a single I/O thread. Bytes read by a
 * connection pass the prefix check and the frame splitter, then reach its session, whose replies
 * come back through the Peer interface into an output queue. The sessions share one exchange,
 * which two timers also drive for P&L and quotes. Server::start arms the accept and the timers
 * before it launches the thread, and Server::stop hands the teardown to that thread and joins it,
 * so sockets and timers need no lock.
 */
#include "sim/tws/server.hpp"

#include <array>
#include <thread>

#include <boost/asio.hpp>

#include "tws/wire.hpp"

namespace sim::tws {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One client: checks the `API\0` prefix, splits the stream into frames for its session and
// writes the session's replies in order, coalescing what queued up while a write was running.
class Connection : public std::enable_shared_from_this<Connection>, public Peer {
  public:
    Connection(tcp::socket socket, Exchange& exchange)
        : socket_(std::move(socket)), exchange_(exchange) {}

    // Must run once a shared_ptr owns the connection, because read() calls shared_from_this(),
    // which fails in a constructor.
    void start() {
        session_ = std::make_unique<Session>(exchange_, *this);
        read();
    }

    void send(std::string payload) override {
        if (closed_ || closing_) {
            return;
        }
        pending_ += ::tws::frame(payload);
        if (!writing_) {
            write();
        }
    }

    // Lets queued replies drain first: while a write runs, its completion calls shut() once
    // nothing is pending. That is how an error sent just before a close still goes out.
    void close() override {
        closing_ = true;
        if (!writing_) {
            shut();
        }
    }

    // Ends the connection at once and drops unsent output. Read errors, write errors and
    // Server::stop can each lead here, so closed_ makes later calls do nothing.
    void shut() {
        if (closed_) {
            return;
        }
        closed_ = true;
        exchange_.forget(session_.get());
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

  private:
    void read() {
        // The handler's shared_ptr is what keeps the connection alive, as the server holds a weak
        // one; when no read or write is outstanding, the connection and its session are destroyed.
        socket_.async_read_some(
            asio::buffer(input_),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                if (ec || self->closed_) {
                    self->shut();
                    return;
                }
                self->received(std::string_view(self->input_.data(), n));
                if (!self->closed_ && !self->closing_) {
                    self->read();
                }
            });
    }

    void received(std::string_view bytes) {
        // The prefix may arrive in pieces: after a first read of just AP, the next read gives up
        // its first two bytes and the rest goes to the splitter. A wrong byte ends the connection
        // without waiting for the remaining ones.
        if (prefix_.size() < ::tws::kApiPrefix.size()) {
            std::size_t take = std::min(bytes.size(), ::tws::kApiPrefix.size() - prefix_.size());
            prefix_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (!::tws::kApiPrefix.starts_with(prefix_)) {
                shut();
                return;
            }
        }
        splitter_.feed(bytes);
        // One read can hold several frames, and handling one may close the connection, so both
        // flags are checked again before the next.
        while (!closed_ && !closing_) {
            auto frame = splitter_.next();
            if (!frame) {
                shut();
                return;
            }
            if (!*frame) {
                return;
            }
            session_->on_frame(**frame);
        }
    }

    void write() {
        writing_ = true;
        // async_write needs its buffer unchanged until it completes, so the bytes move to
        // in_flight_ and replies sent meanwhile collect in pending_.
        in_flight_ = std::move(pending_);
        pending_.clear();
        asio::async_write(socket_, asio::buffer(in_flight_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (ec) {
                                  self->writing_ = false;
                                  self->shut();
                              } else if (!self->pending_.empty()) {
                                  self->write();
                              } else {
                                  self->writing_ = false;
                                  if (self->closing_) {
                                      self->shut();
                                  }
                              }
                          });
    }

    tcp::socket socket_;
    Exchange& exchange_;
    std::unique_ptr<Session> session_;
    std::array<char, 64 * 1024> input_{};
    std::string prefix_;
    ::tws::FrameSplitter splitter_;
    std::string pending_;
    std::string in_flight_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
};

}  // namespace

struct Server::Impl {
    Impl(Book book, Options options) : exchange(std::move(book), std::move(options)) {}

    void accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec || stopping) {
                return;  // the acceptor was closed
            }
            // Replies end in small segments; without this they wait for the client's delayed
            // ACK (about 40 ms each).
            socket.set_option(tcp::no_delay(true), ec);
            auto connection = std::make_shared<Connection>(std::move(socket), exchange);
            // Held weakly so that the list does not keep finished connections alive; expired
            // entries are pruned at each accept.
            connections.push_back(connection);
            std::erase_if(connections, [](const auto& c) { return c.expired(); });
            connection->start();
            accept();
        });
    }

    void schedule_tick() {
        ticker.expires_after(exchange.options().pnl_interval);
        ticker.async_wait([this](boost::system::error_code ec) {
            if (ec || stopping) {
                return;
            }
            exchange.tick();
            schedule_tick();
        });
    }

    void schedule_quotes() {
        quote_ticker.expires_after(exchange.options().quote_interval);
        quote_ticker.async_wait([this](boost::system::error_code ec) {
            if (ec || stopping) {
                return;
            }
            exchange.quote_tick();
            schedule_quotes();
        });
    }

    // Declared first so that it outlives the connections the I/O context still holds.
    Exchange exchange;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer ticker{io};
    asio::steady_timer quote_ticker{io};
    std::vector<std::weak_ptr<Connection>> connections;
    /// Set on the I/O thread by `stop`: a completion already queued when the acceptor closed or
    /// a timer was cancelled still arrives without an error, and must not start new work.
    bool stopping = false;
    std::thread thread;
};

Server::Server(Book book, Options options)
    : impl_(std::make_unique<Impl>(std::move(book), std::move(options))) {}

Server::~Server() {
    stop();
}

tl::expected<unsigned short, std::string> Server::start(unsigned short port) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // Each step runs only if the ones before it succeeded, so ec holds the first error.
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        impl_->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return tl::unexpected(ec.message());
    }
    const unsigned short bound = impl_->acceptor.local_endpoint().port();
    // io.run() returns as soon as no work is left, so the accept and both timers are queued before
    // the thread starts.
    impl_->accept();
    impl_->schedule_tick();
    impl_->schedule_quotes();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
    return bound;
}

std::size_t Server::market_data_lines() const {
    return impl_->exchange.market_data_lines();
}

void Server::stop() {
    // Not started, or already stopped: the destructor calls this again after an explicit stop.
    if (!impl_->thread.joinable()) {
        return;
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->stopping = true;
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        impl->ticker.cancel();
        impl->quote_ticker.cancel();
        for (const auto& weak : impl->connections) {
            if (auto connection = weak.lock()) {
                connection->shut();
            }
        }
    });
    // run() returns once the closed acceptor, the cancelled timers and the shut connections leave
    // no handlers.
    impl_->thread.join();
}

}  // namespace sim::tws
