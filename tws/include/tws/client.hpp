#pragma once

// A connection to TWS or IB Gateway. One reader thread decodes every incoming message and routes
// it, by request id or order id, to the request or subscription waiting for it. The client may be
// used from several threads at once; the connection closes when the last reference goes away,
// which ends every subscription.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <quenda/channel.hpp>

#include "tws/error.hpp"
#include "tws/messages.hpp"
#include "tws/records.hpp"
#include "tws/requests.hpp"

namespace tws {

/// Items of the auto-delivered order updates of this connection.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, Execution, CommissionReport, Notice>;
/// Items of an all-open-orders snapshot.
using OpenOrderItem = std::variant<OpenOrder, OrderStatus>;
/// Items of a cancellation: the order's statuses and the TWS messages about it.
using CancelItem = std::variant<OrderStatus, Notice>;
/// Items of a market-data request: its ticks, its parameters, and TWS messages about it that do
/// not end it (farm warnings, "displaying delayed market data").
using MarketDataItem = std::variant<TickPrice, TickSize, TickString, TickReqParams, Notice>;
/// Receives the items of one market-data request on the connection's reader thread, so it must
/// not block. An error is the last call: TWS refused or ended the request (a `Server` error with
/// TWS's code) or the connection was lost. After the client is released no further call comes.
/// A tick that cannot be decoded is dropped.
using MarketDataSink = std::function<void(Result<MarketDataItem>)>;

/// A market-data request in progress. Destroying it stops the delivery and cancels the request at
/// TWS unless TWS has already ended it; an item being delivered at that moment may still arrive.
class MarketDataRequest {
  public:
    MarketDataRequest(std::int64_t req_id, std::function<void()> cancel)
        : req_id_(req_id), cancel_(std::move(cancel)) {}
    MarketDataRequest(MarketDataRequest&& other) noexcept
        : req_id_(other.req_id_), cancel_(std::exchange(other.cancel_, nullptr)) {}
    MarketDataRequest& operator=(MarketDataRequest&& other) noexcept {
        if (this != &other) {
            cancel();
            req_id_ = other.req_id_;
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    MarketDataRequest(const MarketDataRequest&) = delete;
    MarketDataRequest& operator=(const MarketDataRequest&) = delete;
    ~MarketDataRequest() { cancel(); }

    /// The request id TWS knows it by.
    std::int64_t id() const { return req_id_; }

  private:
    void cancel() {
        if (cancel_) {
            std::exchange(cancel_, nullptr)();
        }
    }

    std::int64_t req_id_;
    std::function<void()> cancel_;
};

namespace detail {

class Connection;
using Item = Result<Message>;

template <typename T>
struct is_variant : std::false_type {};
template <typename... Alternatives>
struct is_variant<std::variant<Alternatives...>> : std::true_type {};

template <typename T>
Result<T> item_as(Item item) {
    if (!item) {
        return tl::unexpected(std::move(item.error()));
    }
    return std::visit(
        [](auto&& alternative) -> Result<T> {
            using A = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<A, T> ||
                          (is_variant<T>::value && std::is_constructible_v<T, A>)) {
                return T(std::forward<decltype(alternative)>(alternative));
            } else {
                return tl::unexpected(Error(ErrorKind::Protocol, "unexpected message kind"));
            }
        },
        std::move(*item));
}

}  // namespace detail

/// A stream of items from the reader thread. It ends at the request's end marker, when the
/// connection ends (after an error item saying why, unless the client was released), or when TWS
/// answers the request with an error (delivered as the last item). Destroying it stops the
/// delivery and cancels the request at TWS where the protocol has a cancellation.
template <typename T>
class Subscription {
  public:
    Subscription(quenda::Receiver<detail::Item> receiver, std::function<void()> on_release)
        : receiver_(std::move(receiver)), on_release_(std::move(on_release)) {}
    Subscription(Subscription&& other) noexcept
        : receiver_(std::move(other.receiver_)),
          on_release_(std::exchange(other.on_release_, nullptr)),
          ended_(other.ended_) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            release();
            receiver_ = std::move(other.receiver_);
            on_release_ = std::exchange(other.on_release_, nullptr);
            ended_ = other.ended_;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { release(); }

    /// Waits for the next item; nullopt once the stream has ended.
    std::optional<Result<T>> next() { return take(receiver_.recv()); }

    /// Waits at most `timeout` for the next item; nullopt when none came or the stream ended.
    std::optional<Result<T>> next_for(std::chrono::milliseconds timeout) {
        return take(receiver_.recv_timeout(timeout));
    }

    /// The next item if one is waiting, without waiting; nullopt otherwise.
    std::optional<Result<T>> try_next() { return take(receiver_.try_recv()); }

    /// True once a read has found the stream ended (no item will come any more).
    bool ended() const { return ended_; }

  private:
    std::optional<Result<T>> take(tl::expected<detail::Item, quenda::RecvError> received) {
        if (!received) {
            ended_ = ended_ || received.error() == quenda::RecvError::Disconnected;
            return std::nullopt;
        }
        return detail::item_as<T>(std::move(*received));
    }

    /// Closes the receiver first: the reader may be waiting for room in it.
    void release() {
        if (on_release_) {
            receiver_.close();
            std::exchange(on_release_, nullptr)();
        }
    }

    quenda::Receiver<detail::Item> receiver_;
    std::function<void()> on_release_;
    bool ended_ = false;
};

class Client;

/// Connects to TWS at "host:port" with `client_id`, negotiates the server version, starts the API
/// session and waits until TWS has sent the next valid order id. Error texts name the cause: the
/// system's text when the socket cannot be opened ("Connection refused"), "connection reset" when
/// the peer closes or resets the connection during the handshake, both versions when the server
/// is too old.
Result<std::shared_ptr<Client>> connect(std::string_view address, std::int32_t client_id);

class Client {
  public:
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// The negotiated server version.
    int server_version() const;
    /// The server's time text from the handshake, e.g. "20250415 19:38:30 EST".
    const std::string& connection_time() const;
    std::int32_t client_id() const;
    /// False once the connection has ended.
    bool is_connected() const;

    /// A fresh order id, different on every call: TWS's next valid id, counted up locally.
    std::int64_t next_order_id();

    // The requests below that wait for their answer give up after `quenda::limits::kTwsAnswer`
    // without one (or, for contract details, without the next item) with `ErrorKind::Timeout`.

    /// Asks TWS for the accounts of this login and waits for the answer.
    Result<std::vector<std::string>> managed_accounts();

    /// Account summary values for `group` (normally "All") and the comma-separated `tags`; ends
    /// at the summary's end marker, where the subscription is cancelled at TWS.
    Result<Subscription<AccountSummary>> request_account_summary(std::string_view group,
                                                                 std::string_view tags);
    /// Positions of every account of the login; ends at the end marker. Concurrent requests are
    /// queued, since TWS does not tell the answers apart.
    Result<Subscription<Position>> request_positions();
    /// A snapshot of every open order of the login (open orders and their statuses); ends at the
    /// end of the list. Concurrent requests are queued like positions.
    Result<Subscription<OpenOrderItem>> request_all_open_orders();
    /// Open orders, order statuses, executions, commission reports and TWS messages about orders
    /// of this connection, as TWS pushes them, until the connection ends.
    Result<Subscription<OrderUpdate>> subscribe_order_updates();
    /// Daily, unrealized and realized P&L updates of `account` until released.
    Result<Subscription<Pnl>> request_pnl(std::string_view account, std::string_view model_code);

    /// Sends the order; does not wait for an answer (it comes with the order updates).
    Result<void> place_order(std::int64_t order_id, const Contract& contract, const Order& order);
    /// Sends the cancellation; the stream carries the order's statuses and TWS messages and ends
    /// at a final status (Cancelled, ApiCancelled, Filled, Inactive) or an error for the order.
    Result<Subscription<CancelItem>> cancel_order(std::int64_t order_id);

    /// Streams market data for `contract` (default ticks, not a snapshot) to `sink`.
    Result<MarketDataRequest> request_market_data(const Contract& contract, MarketDataSink sink);
    /// Chooses the kind of market data TWS sends for this connection's later requests.
    Result<void> request_market_data_type(MarketDataType type);

    /// Asks for contracts matching `pattern` and waits for the one reply: nothing when the
    /// connection ends after the request went out but before the reply. Fails when the request
    /// cannot be made (a connection that has already ended included) or the reply is bad.
    Result<std::optional<std::vector<ContractDescription>>> matching_symbols(
        std::string_view pattern);
    /// Asks for the details of every contract matching `contract` and waits for all of them.
    Result<std::vector<ContractDetails>> contract_details(const Contract& contract);

  private:
    friend Result<std::shared_ptr<Client>> connect(std::string_view, std::int32_t);
    Client(std::shared_ptr<detail::Connection> connection, std::thread reader);

    std::shared_ptr<detail::Connection> connection_;
    std::thread reader_;
};

}  // namespace tws
