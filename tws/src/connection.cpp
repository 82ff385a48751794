/*
 * Runs the TWS session after the version exchange: one reader thread splits and decodes the
 * incoming bytes and passes each message to the subscriptions it concerns. Market data is offered
 * first to its own routes; the rest goes through route(), which finds receivers by request id, by
 * order id or by message type. Position and open-order answers carry no request id, so those
 * requests run one at a time in a Serial queue. mutex_ guards the routes and the session state,
 * while write_mutex_ only keeps outgoing frames whole. Payloads that result from routing are
 * collected under mutex_ and sent after it is released. When reading stops, close() ends the
 * remaining streams.
 */
#include "connection.hpp"

#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>

#include "tws/requests.hpp"

namespace tws::detail {

namespace {

// Request ids start far above the order ids TWS hands out, since TWS reports errors for both
// under the same "id" field.
constexpr std::int64_t kFirstRequestId = 1'000'000'000;

// Joins several lambdas into one visitor: their call operators form a single overload set, from
// which std::visit picks by the type the message holds. A Message alternative without a matching
// lambda fails to compile.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduces the lambda types, which cannot be written out, from the braces in `Overloaded{...}`.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// After one of these statuses route() drops the cancel subscriptions of the order, so a status
// added here ends such a stream at its first arrival.
bool is_final_status(std::string_view status) {
    return status == "Cancelled" || status == "ApiCancelled" || status == "Filled" ||
           status == "Inactive";
}

/// Queues to every route, dropping those whose receiver is gone; `wake_routes` wakes them.
template <typename Route>
void broadcast(std::vector<Route>& routes, const Item& item) {
    std::erase_if(routes, [&](auto& route) { return !route.sender.send_quietly(item); });
}

}  // namespace

// The open-orders Serial gets an empty cancel payload, which end_serial() takes as "nothing to
// cancel"; positions need one because TWS keeps sending position updates after the initial list.
Connection::Connection(Socket socket, Session settled, FrameSplitter splitter)
    : session(std::move(settled)),
      socket_(std::move(socket)),
      splitter_(std::move(splitter)),
      next_request_id_(kFirstRequestId),
      positions_{encode_req_positions(), encode_cancel_positions(), {}, {}},
      open_orders_{encode_req_all_open_orders(), {}, {}, {}} {}

// Called from user threads and from the reader thread. The lock is held for the whole frame, since
// two interleaved writes would corrupt the stream for TWS. The payload must not carry a length
// prefix yet.
Result<void> Connection::send(std::string_view payload) {
    const std::string bytes = frame(payload);
    std::lock_guard lock(write_mutex_);
    if (auto sent = send_all(socket_.fd(), bytes); !sent) {
        return fail(ErrorKind::Disconnected,
                    fmt::format("cannot send to TWS: {}", sent.error().text()));
    }
    return {};
}

void Connection::send_all_of(const std::vector<std::string>& payloads) {
    for (const auto& payload : payloads) {
        (void)send(payload);  // a failed write ends the connection; the reader reports it
    }
}

// Body of the reader thread. It returns once a read fails, TWS closes the connection or the stream
// cannot be split any more, and the first of these becomes the reason given to the streams.
void Connection::run() {
    char buffer[1 << 16];
    std::optional<Error> reason;
    while (!reason) {
        const auto read = read_some(socket_.fd(), buffer, sizeof buffer);
        if (read.error != 0) {
            reason = Error(ErrorKind::Disconnected,
                           fmt::format("connection to TWS lost: {}", system_text(read.error)));
            break;
        }
        if (read.bytes == 0) {
            reason = Error(ErrorKind::Disconnected, "TWS closed the connection");
            break;
        }
        splitter_.feed(std::string_view(buffer, read.bytes));
        while (true) {
            auto next = splitter_.next();
            if (!next) {
                reason = Error(ErrorKind::Protocol,
                               fmt::format("connection dropped: {}", next.error().text()));
                break;
            }
            if (!*next) {
                break;
            }
            handle(**next);
        }
        // Routing only queues items; receivers are woken once per read. If one read brings 200
        // messages, a waiting thread is woken after the last of them instead of 200 times. This
        // also runs after a splitting error, so messages decoded before it are still announced.
        wake_routes();
    }
    ::shutdown(socket_.fd(), SHUT_RDWR);
    // After shutdown() the end of the stream is intended, so the read result is not passed on as
    // an error and the streams just end.
    close(released_ ? std::nullopt : std::move(reason));
}

void Connection::wake_routes() {
    std::lock_guard lock(mutex_);
    for (auto& [id, request] : requests_) {
        request.route.sender.wake_receiver();
    }
    for (auto& [id, route] : cancels_) {
        route.sender.wake_receiver();
    }
    for (auto* routes : {&order_updates_, &account_waiters_}) {
        for (auto& route : *routes) {
            route.sender.wake_receiver();
        }
    }
    // Only the active route is woken: nothing is queued to the waiting ones until their turn
    // comes.
    for (Serial* serial : {&positions_, &open_orders_}) {
        if (serial->active) {
            serial->active->sender.wake_receiver();
        }
    }
}

void Connection::shutdown() {
    // Set before the socket is shut down, so that the reader, woken by the shutdown, already finds
    // it when it chooses the close reason.
    released_ = true;
    ::shutdown(socket_.fd(), SHUT_RDWR);
}

Result<void> Connection::wait_ready(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, so a session that became ready or closed before
    // this call is noticed at once, and spurious wakeups do not end the wait.
    ready_changed_.wait_until(lock, deadline, [&] { return ready_ || closed_; });
    if (ready_) {
        return {};
    }
    std::string text = closed_ ? fmt::format("connection reset during the handshake: {}",
                                             close_reason_ ? close_reason_->text() : "closed")
                               : std::string("timed out waiting for TWS to start the API session");
    // Notices that arrived before the session was ready often hold the real cause, so they are
    // appended to the otherwise general text.
    for (const auto& notice : handshake_notices_) {
        text += "; " + notice.to_error().text();
    }
    return fail(ErrorKind::Handshake, std::move(text));
}

// The caller must hold mutex_, which guards close_reason_; not_connected() is the variant that
// takes the lock itself.
Error Connection::not_connected_locked() const {
    return Error(ErrorKind::Disconnected,
                 close_reason_ ? fmt::format("not connected to TWS: {}", close_reason_->text())
                               : "not connected to TWS: the client was released");
}

Error Connection::not_connected() const {
    std::lock_guard lock(mutex_);
    return not_connected_locked();
}

// The result of the add functions says whether the request is to be sent now. A request with its
// own id never has to wait for another, so this is always true.
bool Connection::add_request(RequestKind kind, std::int64_t req_id, Route route) {
    requests_.insert_or_assign(req_id, RequestRoute{kind, std::move(route)});
    return true;
}

// Answers without a request id can belong to only one request at a time. If A, B and C ask for
// positions in turn, A becomes active and is sent, while B and C wait and end_serial() sends their
// requests later.
bool Connection::add_serial(Serial& serial, Route route) {
    if (serial.active) {
        serial.waiting.push_back(std::move(route));
        return false;
    }
    serial.active = std::move(route);
    return true;
}

Result<Subscription<Position>> Connection::open_positions() {
    return open<Position>([&](Route route) { return add_serial(positions_, std::move(route)); },
                          positions_.request);
}

Result<Subscription<OpenOrderItem>> Connection::open_all_open_orders() {
    return open<OpenOrderItem>(
        [&](Route route) { return add_serial(open_orders_, std::move(route)); },
        open_orders_.request);
}

// This only listens to messages that arrive anyway, so there is no payload and the false result
// means nothing is sent.
Result<Subscription<OrderUpdate>> Connection::open_order_updates() {
    return open<OrderUpdate>(
        [&](Route route) {
            order_updates_.push_back(std::move(route));
            return false;
        },
        {});
}

Result<Subscription<CancelItem>> Connection::open_cancel(std::int64_t order_id) {
    return open<CancelItem>(
        [&](Route route) {
            // Several subscriptions may watch the same order id; route() serves them all through
            // equal_range.
            cancels_.emplace(order_id, std::move(route));
            return true;
        },
        encode_cancel_order(order_id, session.server_version));
}

Result<Subscription<ManagedAccounts>> Connection::open_managed_accounts() {
    return open<ManagedAccounts>(
        [&](Route route) {
            // The reply names no request, so one ManagedAccounts message answers all waiters at
            // once.
            account_waiters_.push_back(std::move(route));
            return true;
        },
        encode_req_managed_accounts());
}

// Removes the route of a subscription nobody reads any more, found by its token. Messages that
// still arrive for a removed request id find no entry in route() and are dropped.
void Connection::release(std::uint64_t token) {
    std::string cancel;
    {
        std::lock_guard lock(mutex_);
        const auto has_token = [&](const auto& route) { return route.token == token; };
        for (auto it = requests_.begin(); it != requests_.end(); ++it) {
            if (it->second.route.token == token) {
                // Account summaries and P&L keep streaming until they are cancelled. The other
                // kinds finish on their own, so `cancel` stays empty for them.
                if (it->second.kind == RequestKind::AccountSummary) {
                    cancel = encode_cancel_account_summary(it->first);
                } else if (it->second.kind == RequestKind::Pnl) {
                    cancel = encode_cancel_pnl(it->first);
                }
                requests_.erase(it);
                break;
            }
        }
        std::erase_if(cancels_, [&](const auto& entry) { return entry.second.token == token; });
        std::erase_if(order_updates_, has_token);
        std::erase_if(account_waiters_, has_token);
        // An active serial request keeps its place until its answer has ended.
        std::erase_if(positions_.waiting, has_token);
        std::erase_if(open_orders_.waiting, has_token);
    }
    // Sent after mutex_ is released, so a slow socket write does not hold up the reader's routing.
    if (!cancel.empty()) {
        (void)send(cancel);
    }
}

void Connection::handle(std::string_view payload) {
    auto message = decode_message(payload, session.server_version);
    if (!message) {
        route_failure(payload, message.error());
        return;
    }
    // Runs without mutex_ held. A true result means a market-data route took the message, and
    // nothing else sees it.
    if (market_data_.deliver(*message)) {
        return;
    }
    // route() holds mutex_ and therefore only collects payloads; they are written once it has
    // returned.
    std::vector<std::string> to_send;
    route(std::move(*message), to_send);
    send_all_of(to_send);
}

// Ends the active request and starts the next; the caller must hold mutex_. With A active and B
// waiting for positions, PositionEnd closes A's stream and queues the cancel, then B's request.
// That order matters, as a cancel sent last would stop B's answer. An end message with no active
// request is ignored.
void Connection::end_serial(Serial& serial, std::vector<std::string>& to_send) {
    if (!serial.active) {
        return;
    }
    serial.active.reset();
    if (!serial.cancel.empty()) {
        to_send.push_back(serial.cancel);
    }
    if (!serial.waiting.empty()) {
        serial.active = std::move(serial.waiting.front());
        serial.waiting.pop_front();
        to_send.push_back(serial.request);
    }
}

void Connection::route(Message message, std::vector<std::string>& to_send) {
    std::lock_guard lock(mutex_);
    const auto to_request = [&](std::int64_t req_id, Item item, bool last) {
        // A missing entry is normal: the request has ended or was released while its answer was on
        // the way. With `last` set, erasing the route drops the sender and ends the stream after
        // this item.
        const auto it = requests_.find(req_id);
        if (it == requests_.end()) {
            return;
        }
        it->second.route.sender.send_quietly(std::move(item));
        if (last) {
            requests_.erase(it);
        }
    };
    const auto to_active = [&](Serial& serial, const Item& item) {
        if (serial.active) {
            serial.active->sender.send_quietly(item);
        }
    };
    std::visit(
        Overloaded{
            [&](ManagedAccounts& accounts) {
                broadcast(account_waiters_, Item(accounts));
                account_waiters_.clear();
            },
            [&](NextValidId& id) {
                // Raises the counter but never lowers it, so ids already handed out are not given
                // again: at 120, a message with 100 changes nothing and one with 150 sets 150. A
                // failed exchange reloads `current`, and the loop then compares again.
                auto current = next_order_id_.load();
                while (current < id.order_id &&
                       !next_order_id_.compare_exchange_weak(current, id.order_id)) {
                }
                // The first NextValidId marks the session as started and releases wait_ready();
                // later ones only adjust the counter.
                if (!ready_) {
                    ready_ = true;
                    ready_changed_.notify_all();
                }
            },
            [&](Notice& notice) {
                if (!ready_ && notice.id == -1 && !notice.is_warning()) {
                    handshake_notices_.push_back(notice);
                }
                if (notice.id < 0) {
                    return;  // connection-level notices concern no request
                }
                // Request ids start at 1,000,000,000, so a match here is taken as a request and
                // not as an order. An error is its last item; a warning is dropped and the request
                // goes on.
                if (const auto it = requests_.find(notice.id); it != requests_.end()) {
                    if (!notice.is_warning()) {
                        to_request(notice.id, tl::unexpected(notice.to_error()), true);
                    }
                    return;
                }
                const auto [first, last] = cancels_.equal_range(notice.id);
                for (auto it = first; it != last; ++it) {
                    // Copied, since the same notice is still needed for the order-update routes,
                    // which receive it last.
                    it->second.sender.send_quietly(Item(notice));
                }
                if (!notice.is_warning()) {
                    cancels_.erase(notice.id);
                }
                broadcast(order_updates_, Item(std::move(notice)));
            },
            [&](AccountSummary& item) {
                const auto req_id = item.req_id;
                to_request(req_id, Item(std::move(item)), false);
            },
            [&](AccountSummaryEnd& end) {
                // Nothing is erased if the subscription was released earlier; release() has then
                // already sent the cancel, and a second one is avoided.
                if (requests_.erase(end.req_id) > 0) {
                    to_send.push_back(encode_cancel_account_summary(end.req_id));
                }
            },
            [&](Position& position) { to_active(positions_, Item(std::move(position))); },
            [&](PositionEnd&) { end_serial(positions_, to_send); },
            [&](OpenOrder& order) {
                const Item item(std::move(order));
                to_active(open_orders_, item);
                broadcast(order_updates_, item);
            },
            [&](OrderStatus& status) {
                // Copied rather than moved, because the order id and status text are read again
                // below.
                const Item item(status);
                to_active(open_orders_, item);
                const auto [first, last] = cancels_.equal_range(status.order_id);
                for (auto it = first; it != last; ++it) {
                    it->second.sender.send_quietly(item);
                }
                // Checked after the watchers were served, so a subscription on order 42 still
                // receives "Cancelled" as its last item before the stream ends.
                if (is_final_status(status.status)) {
                    cancels_.erase(status.order_id);
                }
                broadcast(order_updates_, item);
            },
            [&](OpenOrderEnd&) { end_serial(open_orders_, to_send); },
            [&](Execution& execution) { broadcast(order_updates_, Item(std::move(execution))); },
            [&](CommissionReport& report) { broadcast(order_updates_, Item(std::move(report))); },
            [&](ContractData& data) {
                const auto req_id = data.req_id;
                to_request(req_id, Item(std::move(data)), false);
            },
            [&](ContractDataEnd& end) { requests_.erase(end.req_id); },
            [&](SymbolSamples& samples) {
                const auto req_id = samples.req_id;
                // The matches arrive in a single message without a separate end, so this item also
                // closes the stream.
                to_request(req_id, Item(std::move(samples)), true);
            },
            [&](Pnl& pnl) {
                const auto req_id = pnl.req_id;
                to_request(req_id, Item(std::move(pnl)), false);
            },
            // Ticks are delivered by the market-data routes before routing.
            [&](TickPrice&) {},
            [&](TickSize&) {},
            [&](TickString&) {},
            [&](TickReqParams&) {},
            [&](Unhandled&) {},
        },
        message);
}

// Reports a message that could not be decoded to whoever would have received it, using only the
// ids at its start. Without a readable key there is no one to tell, and the message is dropped.
void Connection::route_failure(std::string_view payload, const Error& error) {
    const auto key = peek_message_key(payload);
    if (!key) {
        return;
    }
    if (key->id && market_data_.has(*key->id)) {
        return;  // an undecodable tick is dropped; the request goes on
    }
    const Item item = tl::unexpected(error);
    std::lock_guard lock(mutex_);
    if (key->id) {
        if (const auto it = requests_.find(*key->id); it != requests_.end()) {
            it->second.route.sender.send_quietly(item);
            // A symbol search gets just one reply, so no later message would end its stream. Other
            // kinds keep their route, since further items or an end message can still follow.
            if (it->second.kind == RequestKind::MatchingSymbols) {
                requests_.erase(it);
            }
            return;
        }
    }
    // No request matched, so the receivers follow from the message type, for instance the active
    // open-orders request and the order-update streams for a broken OpenOrder.
    switch (static_cast<InMsg>(key->message_id)) {
        case InMsg::OpenOrder:
        case InMsg::OrderStatus:
            if (open_orders_.active) {
                open_orders_.active->sender.send_quietly(item);
            }
            broadcast(order_updates_, item);
            break;
        case InMsg::ExecutionData:
        case InMsg::CommissionReport:
            broadcast(order_updates_, item);
            break;
        case InMsg::Position:
            if (positions_.active) {
                positions_.active->sender.send_quietly(item);
            }
            break;
        default:
            break;
    }
}

// Runs on the reader thread as the last step of run(). Without a reason, which is the case after
// shutdown(), the streams end with no error item.
void Connection::close(std::optional<Error> reason) {
    market_data_.close(reason);
    std::unique_lock lock(mutex_);
    closed_ = true;
    closed_flag_ = true;
    close_reason_ = reason;
    if (reason) {
        // Queued before the senders are dropped below, so a receiver reads the items it already
        // had, then the reason, then the end of its stream. Waiting serial requests are told as
        // well, although they were not sent yet.
        const Item item = tl::unexpected(*reason);
        for (auto& [id, request] : requests_) {
            request.route.sender.send(item);
        }
        for (auto& [id, route] : cancels_) {
            route.sender.send(item);
        }
        broadcast(order_updates_, item);
        broadcast(account_waiters_, item);
        for (Serial* serial : {&positions_, &open_orders_}) {
            if (serial->active) {
                serial->active->sender.send(item);
            }
            for (auto& route : serial->waiting) {
                route.sender.send(item);
            }
        }
    }
    // Dropping the senders ends every stream.
    requests_.clear();
    cancels_.clear();
    order_updates_.clear();
    account_waiters_.clear();
    for (Serial* serial : {&positions_, &open_orders_}) {
        serial->active.reset();
        serial->waiting.clear();
    }
    // Releases a wait_ready() that is still waiting, so a connection lost during the handshake is
    // reported at once and not at the deadline.
    ready_changed_.notify_all();
}

}  // namespace tws::detail
