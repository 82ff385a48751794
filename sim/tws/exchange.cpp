/*
 * Keeps the simulated market in one Book and tells the sessions what happens to it. An order
 * enters through place, which stores and reports it, then hands it to fill if the contract's last
 * price allows. fill reports the execution, and apply_fill turns the shares into a new position
 * and realized P&L, which pnl later reads. Order messages go to the session that sent the order,
 * while position changes go to every registered session that asked for them. clients_ holds plain
 * pointers that the broadcast and both ticks follow, so a session must be forgotten before it is
 * destroyed.
 */
#include "sim/tws/exchange.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "sim/tws/messages.hpp"

namespace sim::tws {

namespace {

std::int64_t system_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Execution time as newer TWS builds write it: date, time and zone.
std::string execution_time(std::int64_t epoch_ms) {
    std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S UTC", &utc);
    return text;
}

// Equality counts as reached: with a last price of 100, a BUY limit of 100 or 101 fills and one of
// 99 waits. SELL and SSHORT share the opposite test. Order types other than MKT and LMT never
// fill, nor does an LMT without a limit price.
bool marketable(const Order& order, double last_price) {
    if (order.order_type == "MKT") {
        return true;
    }
    if (order.order_type != "LMT" || !order.limit_price) {
        return false;
    }
    return order.action == "BUY" ? *order.limit_price >= last_price
                                 : *order.limit_price <= last_price;
}

// The commission TWS's fixed pricing would charge a small stock fill.
constexpr double kCommission = 1.0;

}  // namespace

Exchange::Exchange(Book book, Options options, std::function<std::int64_t()> clock)
    : book_(std::move(book)),
      options_(std::move(options)),
      clock_(clock ? std::move(clock) : system_clock_ms) {}

// emplace leaves an existing entry alone, so the first holder keeps the id and the newcomer gets
// false.
bool Exchange::claim_client_id(int client_id, Session* session) {
    return clients_.emplace(client_id, session).second;
}

// Matches on the pointer rather than the client id, so a session whose claim was refused cannot
// remove the rightful holder's entry.
void Exchange::forget(Session* session) {
    std::erase_if(clients_, [&](const auto& entry) { return entry.second == session; });
}

// The order's con_id must already be in the book, as the lookup is dereferenced unchecked. The
// price is tested only here, so a limit order left working can fill later only if its client
// places it again under the same id.
void Exchange::place(Session& owner, Order order) {
    const int sv = owner.server_version();
    const Contract& contract = *book_.contract(order.con_id);
    order.client_id = owner.client_id();
    // Kept aside because order is moved into the book below, while the id is still needed for the
    // error and the second lookup.
    const int order_id = order.order_id;
    if (const Order* existing = book_.order(order.client_id, order.order_id)) {
        // The same id again modifies the working order.
        order.perm_id = existing->perm_id;
        // The fills so far must survive a modification, since fill trades only quantity minus
        // filled.
        order.filled = existing->filled;
        order.average_fill_price = existing->average_fill_price;
        order.status = "Submitted";
        Order& modified = book_.put_order(std::move(order));
        owner.send(open_order(sv, modified, contract));
        owner.send(order_status(modified));
    } else if (order_id < book_.next_id_for(order.client_id)) {
        // The id is not open but lies below the client's next one. If the highest id used is 7, a
        // new order 5 is refused, whether 5 was finished earlier or skipped.
        owner.send_error(order_id, 103, "Duplicate order id");
        return;
    } else {
        order.status = "PreSubmitted";
        Order& placed = book_.put_order(std::move(order));
        // Only this first message can be garbled; the Submitted open order that follows is always
        // well formed.
        owner.send(options_.garbled_orders.contains(contract.symbol)
                       ? garbled_open_order(placed)
                       : open_order(sv, placed, contract));
        owner.send(order_status(placed));
        placed.status = "Submitted";
        owner.send(open_order(sv, placed, contract));
        owner.send(order_status(placed));
    }
    Order& working = *book_.order(owner.client_id(), order_id);
    if (marketable(working, contract.last_price)) {
        fill(owner, working);
    } else if (working.tif == "IOC") {
        working.status = "Cancelled";
        owner.send(open_order(sv, working, contract));
        owner.send(order_status(working));
        book_.remove_order(working.client_id, working.order_id);
    }
}

void Exchange::fill(Session& owner, Order& order) {
    const int sv = owner.server_version();
    const Contract& contract = *book_.contract(order.con_id);
    Execution execution{book_.next_exec_id(), execution_time(now_ms()), contract.sample_exchange,
                        order.quantity - order.filled, contract.last_price};
    // Weights the old average by the shares already filled. With 10 of 30 filled at 100 and the
    // other 20 now at 103, the average is (1000 + 2060) / 30 = 102.
    order.average_fill_price =
        (order.average_fill_price * order.filled + execution.price * execution.shares) /
        order.quantity;
    order.filled = order.quantity;
    order.last_fill_price = execution.price;
    order.status = "Filled";
    owner.send(exec_details(sv, -1, order, contract, execution));
    owner.send(open_order(sv, order, contract));
    owner.send(order_status(order));
    owner.send(commission_report(execution.exec_id, kCommission, contract.currency));
    // Must come before remove_order, because order refers to the book's own entry, which the
    // removal destroys.
    apply_fill(order, execution.shares, execution.price);
    book_.remove_order(order.client_id, order.order_id);
}

void Exchange::apply_fill(const Order& order, double shares, double price) {
    const double signed_shares = order.action == "BUY" ? shares : -shares;
    Position next{order.account, order.con_id, 0, 0};
    if (const Position* current = book_.position(order.account, order.con_id)) {
        next = *current;
    }
    const double before = next.quantity;
    const double after = before + signed_shares;
    // Opening or adding in the same direction blends the cost by absolute size: short 10 at 50,
    // then selling 10 more at 60, gives -20 at 55. A closed position's old cost drops out because
    // it is weighted by 0.
    if (before == 0 || (before > 0) == (signed_shares > 0)) {
        next.average_cost =
            (std::fabs(before) * next.average_cost + shares * price) / std::fabs(after);
    } else {
        // Only the part that offsets the old position is realized. Long 10 at 50, selling 15 at 60
        // closes 10 for a gain of 100 and leaves -5, whose cost becomes 60. A partial close keeps
        // the old average.
        const double closed = std::min(std::fabs(before), shares);
        book_.add_realized_pnl(order.account,
                               closed * (price - next.average_cost) * (before > 0 ? 1 : -1));
        if ((after > 0) != (before > 0) && after != 0) {
            next.average_cost = price;
        }
    }
    next.quantity = after;
    book_.set_position(next);
    broadcast_position(next);
}

void Exchange::broadcast_position(const Position& position) {
    const Contract& contract = *book_.contract(position.con_id);
    for (const auto& [client_id, session] : clients_) {
        if (session->wants_positions()) {
            session->send(sim::tws::position(position, contract));
        }
    }
}

void Exchange::cancel(Session& owner, int order_id) {
    Order* order = book_.order(owner.client_id(), order_id);
    // A forgotten order gets the same answer as an unknown one but stays in the book. The lookup
    // uses the caller's client id, so a client reaches only its own orders.
    if (!order || options_.forgotten_orders.contains(order_id)) {
        owner.send_error(
            order_id, 10147,
            fmt::format("OrderId {} that needs to be cancelled is not found.", order_id));
        return;
    }
    order->status = "PendingCancel";
    owner.send(order_status(*order));
    order->status = "Cancelled";
    owner.send(order_status(*order));
    owner.send_error(order_id, 202, "Order Canceled - reason:");
    book_.remove_order(owner.client_id(), order_id);
}

Exchange::Pnl Exchange::pnl(const std::string& account) const {
    // An override replaces the whole result: a value it leaves absent stays absent and is not
    // computed.
    if (auto fixed = book_.pnl_override(account)) {
        return {fixed->daily, fixed->unrealized, fixed->realized};
    }
    double unrealized = 0;
    for (const Position& p : book_.positions()) {
        if (p.account == account) {
            if (const Contract* c = book_.contract(p.con_id)) {
                unrealized += (c->last_price - p.average_cost) * p.quantity;
            }
        }
    }
    // TWS reports P&L in cents.
    auto cents = [](double value) { return std::round(value * 100) / 100; };
    const double realized = book_.realized_pnl(account);
    // Each figure is rounded on its own, so they may differ by a cent: 0.004 unrealized and 0.004
    // realized both show 0.00, while daily shows 0.01.
    return {cents(unrealized + realized), cents(unrealized), cents(realized)};
}

void Exchange::tick() {
    for (const auto& [client_id, session] : clients_) {
        for (const auto& [req_id, account] : session->pnl_subscriptions()) {
            Pnl values = pnl(account);
            session->send(sim::tws::pnl(req_id, values.daily, values.unrealized, values.realized));
        }
    }
}

void Exchange::quote_tick() {
    for (const auto& [client_id, session] : clients_) {
        session->send_quote_steps();
    }
}

}  // namespace sim::tws
