#include "ibkr/streams.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "ibkr/snapshots.hpp"
#include "ibkr/types.hpp"
#include "peer_text.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::ibkr {
namespace {

using namespace std::chrono_literals;

constexpr int kPollSeconds = 10;
/// How long the order stream waits for an update before it looks at the shutdown flag again.
constexpr auto kShutdownCheck = 100ms;

void poll_positions(Sender<BrokerEvent>& events, const IbkrHandle& handle,
                    const std::atomic<bool>& shutdown) {
    while (true) {
        for (int second = 0; second < kPollSeconds; ++second) {
            if (shutdown.load()) {
                return;
            }
            std::this_thread::sleep_for(1s);
        }
        auto client = handle.client();
        if (!client) {
            return;
        }
        const std::string account = handle.account_id();
        std::vector<Position> positions = fetch_positions(**client, account);
        client->reset();
        if (!events.send(event::Positions{account, std::move(positions)})) {
            return;
        }
    }
}

void stream_pnl(Sender<BrokerEvent>& events, tws::Subscription<tws::Pnl>& pnl_updates,
                const IbkrHandle& handle) {
    const std::string account = handle.account_id();
    while (auto item = pnl_updates.next()) {
        if (!*item) {
            return;
        }
        auto client = handle.client();
        if (!client) {
            return;
        }
        auto summary = fetch_account_summary(**client, account);
        client->reset();
        if (!events.send(
                event::AccountMetrics{metrics_with_pnl(std::move(summary), **item), account})) {
            return;
        }
    }
}

/// The orders an `Orders` event lists, since the event stands for the account's whole list: the
/// snapshot's orders and those updates added, in the order they became known. An order that has
/// ended (filled, cancelled, rejected) is listed once more, with that status, then dropped.
class OrderList {
  public:
    explicit OrderList(OpenOrders snapshot) {
        entries_.reserve(snapshot.orders.size());
        for (std::size_t at = 0; at < snapshot.orders.size(); ++at) {
            entries_.push_back({snapshot.client_ids[at], std::move(snapshot.orders[at])});
        }
    }

    /// Lists `order` of client `client_id` in place of the one with its client and id, or after
    /// the others; returns the whole list.
    std::vector<Order> put(std::int64_t client_id, Order order) {
        std::erase_if(entries_, [](const Entry& entry) { return has_ended(entry.order); });
        const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.client_id == client_id && entry.order.orderId == order.orderId;
        });
        if (same != entries_.end()) {
            same->order = std::move(order);
        } else {
            entries_.push_back({client_id, std::move(order)});
        }
        std::vector<Order> orders;
        orders.reserve(entries_.size());
        for (const Entry& entry : entries_) {
            orders.push_back(entry.order);
        }
        return orders;
    }

  private:
    struct Entry {
        std::int64_t client_id;
        Order order;
    };

    static bool has_ended(const Order& order) {
        return order.status == "FILLED" || order.status == "CANCELLED" ||
               order.status == "REJECTED";
    }

    std::vector<Entry> entries_;
};

}  // namespace

void stream_order_updates(Sender<BrokerEvent> events, OpenOrders open_orders,
                          tws::Subscription<tws::OrderUpdate> order_updates,
                          const std::shared_ptr<IbkrHandle>& handle,
                          const std::shared_ptr<std::atomic<bool>>& shutdown) {
    OrderList listed(std::move(open_orders));
    std::unordered_map<std::int64_t, tws::OpenOrder> open_orders_seen;
    std::unordered_map<std::int64_t, tws::OrderStatus> statuses;
    while (!shutdown->load()) {
        auto item = order_updates.next_for(kShutdownCheck);
        if (!item) {
            if (order_updates.ended()) {
                break;  // the connection has ended: nothing more will come
            }
            continue;
        }
        if (!*item) {
            // Frames are length-delimited: the updates after an undecodable one are intact.
            if (item->error().kind() == tws::ErrorKind::Protocol) {
                diagnostic(fmt::format("[ibkr] order updates: skipped one record TWS sent: {}",
                                       cut_peer_text(item->error().text())));
            }
            continue;
        }
        const std::string account = handle->account_id();
        // Every update is about an order of this connection, so an id names one order here.
        std::optional<Order> order;
        std::int64_t client_id = 0;
        if (auto* status = std::get_if<tws::OrderStatus>(&**item)) {
            const auto id = status->order_id;
            const auto& stored = statuses.insert_or_assign(id, std::move(*status)).first->second;
            if (const auto open = open_orders_seen.find(id); open != open_orders_seen.end()) {
                order = order_from_ibkr(open->second, &stored);
                client_id = open->second.order.client_id;
            }
        } else if (auto* open = std::get_if<tws::OpenOrder>(&**item)) {
            const auto id = open->order_id;
            const auto& stored =
                open_orders_seen.insert_or_assign(id, std::move(*open)).first->second;
            const auto known = statuses.find(id);
            order = order_from_ibkr(stored, known == statuses.end() ? nullptr : &known->second);
            client_id = stored.order.client_id;
        }
        if (order &&
            !events.send(event::Orders{account, listed.put(client_id, std::move(*order))})) {
            break;
        }
    }
    { auto released = std::move(order_updates); }
    diagnostic("[ibkr] order stream thread exited");
}

IbkrStreamer::IbkrStreamer(OpenOrders open_orders,
                           tws::Subscription<tws::OrderUpdate> order_updates,
                           tws::Subscription<tws::Pnl> pnl_updates,
                           std::shared_ptr<IbkrHandle> handle,
                           std::shared_ptr<std::atomic<bool>> shutdown)
    : open_orders_(std::move(open_orders)),
      order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)) {}

Result<EventStream> IbkrStreamer::start() && {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    handle_->quotes().attach(sender);
    auto main_loop = [events = std::move(sender), open_orders = std::move(open_orders_),
                      order_updates = std::move(order_updates_),
                      pnl_updates = std::move(pnl_updates_), handle = std::move(handle_),
                      shutdown = std::move(shutdown_)]() mutable {
        std::thread orders;
        std::thread pnl;
        try {
            orders = std::thread(stream_order_updates, events, std::move(open_orders),
                                 std::move(order_updates), handle, shutdown);
            pnl = std::thread([events, pnl_updates = std::move(pnl_updates), handle]() mutable {
                stream_pnl(events, pnl_updates, *handle);
                { auto released = std::move(pnl_updates); }
                diagnostic("[ibkr] P&L stream thread exited");
            });
            poll_positions(events, *handle, *shutdown);
        } catch (const std::system_error&) {
            // A stream thread could not be started: end this one too, so the receiver sees the
            // channel close instead of a stream with parts missing.
        }
        diagnostic("[ibkr] position polling thread exited");
        // After a disconnect the other two end promptly: wait for them, so joining this thread
        // means every stream thread is done. Otherwise (receiver released) they end on their own.
        for (std::thread* thread : {&orders, &pnl}) {
            if (thread->joinable()) {
                if (shutdown->load()) {
                    thread->join();
                } else {
                    thread->detach();
                }
            }
        }
    };
    try {
        return EventStream{std::move(receiver), std::thread(std::move(main_loop))};
    } catch (const std::system_error& error) {
        return fail(Error::io(fmt::format("cannot start the stream thread: {}", error.what())));
    }
}

}  // namespace quenda::ibkr
