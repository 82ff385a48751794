#pragma once

// The shared state of one connection: the socket, the reader thread's loop and the routing of
// decoded messages to the requests and subscriptions waiting for them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "market_data_routes.hpp"
#include "socket.hpp"
#include "tws/client.hpp"
#include "tws/wire.hpp"

namespace tws::detail {

/// Requests answered under their own request id.
enum class RequestKind { AccountSummary, ContractDetails, MatchingSymbols, Pnl };

/// What the handshake settled.
struct Session {
    int server_version = 0;
    std::string connection_time;
    std::int32_t client_id = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Socket socket, Session settled, FrameSplitter splitter);

    const Session session;

    /// Reads and routes messages until the connection ends; the reader thread's body.
    void run();
    /// Ends the connection because the client was released: subscriptions end without an error.
    void shutdown();
    /// Waits until TWS has sent the next valid order id, the connection ended, or `deadline`.
    Result<void> wait_ready(Clock::time_point deadline);
    bool is_connected() const { return !closed_flag_.load(); }

    /// Frames and writes one payload.
    Result<void> send(std::string_view payload);

    std::int64_t next_order_id() { return next_order_id_.fetch_add(1); }
    std::int64_t next_request_id() { return next_request_id_.fetch_add(1); }

    /// Registers a stream for `req_id` and sends `request`.
    template <typename T>
    Result<Subscription<T>> open_request(RequestKind kind, std::int64_t req_id,
                                         const std::string& request) {
        return open<T>([&](Route route) { return add_request(kind, req_id, std::move(route)); },
                       request);
    }
    Result<Subscription<Position>> open_positions();
    Result<Subscription<OpenOrderItem>> open_all_open_orders();
    Result<Subscription<OrderUpdate>> open_order_updates();
    Result<Subscription<CancelItem>> open_cancel(std::int64_t order_id);
    Result<Subscription<ManagedAccounts>> open_managed_accounts();

    /// The connection's market-data requests; their ticks never take the general routing.
    MarketDataRoutes& market_data() { return market_data_; }
    /// Why the connection is not usable: it has closed, or the client was released.
    Error not_connected() const;

  private:
    /// A large answer (100,000 positions) arrives faster than it is read; without pacing the
    /// reader would queue most of it, about 0.9 kB an item. A stream whose reader falls behind
    /// by 1,024 items makes the reader wait for it, at most 200 ms.
    static constexpr quenda::Pacing kStreamPacing{1024, std::chrono::milliseconds(200)};

    struct Route {
        std::uint64_t token;
        quenda::Sender<Item> sender;
    };
    struct RequestRoute {
        RequestKind kind;
        Route route;
    };
    /// Requests whose answers carry no request id: one is answered at a time, the rest wait.
    struct Serial {
        std::string request;
        std::string cancel;  ///< sent when the answer has ended; empty when there is none
        std::optional<Route> active;
        std::deque<Route> waiting;
    };

    /// Creates the stream, lets `add` register its route under the lock (it returns whether
    /// `request` must be sent now) and sends the request.
    template <typename T, typename Add>
    Result<Subscription<T>> open(Add add, const std::string& request) {
        auto [sender, receiver] = quenda::make_channel<Item>(kStreamPacing);
        const std::uint64_t token = next_token_.fetch_add(1);
        bool send_now = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return tl::unexpected(not_connected_locked());
            }
            send_now = add(Route{token, std::move(sender)});
        }
        Subscription<T> subscription(std::move(receiver), [weak = weak_from_this(), token] {
            if (const auto connection = weak.lock()) {
                connection->release(token);
            }
        });
        if (send_now && !request.empty()) {
            if (auto sent = send(request); !sent) {
                return tl::unexpected(sent.error());
            }
        }
        return subscription;
    }

    bool add_request(RequestKind kind, std::int64_t req_id, Route route);
    bool add_serial(Serial& serial, Route route);
    void release(std::uint64_t token);
    Error not_connected_locked() const;

    void handle(std::string_view payload);
    /// Routes one message; its items are queued quietly until `wake_routes`.
    void route(Message message, std::vector<std::string>& to_send);
    /// Wakes the readers of every stream that items were queued to since the last call.
    void wake_routes();
    void route_failure(std::string_view payload, const Error& error);
    void end_serial(Serial& serial, std::vector<std::string>& to_send);
    void close(std::optional<Error> reason);
    void send_all_of(const std::vector<std::string>& payloads);

    Socket socket_;
    std::mutex write_mutex_;
    FrameSplitter splitter_;  // reader thread only
    std::atomic<std::int64_t> next_order_id_{0};
    std::atomic<std::int64_t> next_request_id_;
    std::atomic<std::uint64_t> next_token_{1};
    std::atomic<bool> released_{false};
    std::atomic<bool> closed_flag_{false};
    MarketDataRoutes market_data_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable ready_changed_;
    bool ready_ = false;
    bool closed_ = false;
    std::optional<Error> close_reason_;
    std::vector<Notice> handshake_notices_;
    std::unordered_map<std::int64_t, RequestRoute> requests_;
    std::unordered_multimap<std::int64_t, Route> cancels_;
    std::vector<Route> order_updates_;
    std::vector<Route> account_waiters_;
    Serial positions_;
    Serial open_orders_;
};

}  // namespace tws::detail
