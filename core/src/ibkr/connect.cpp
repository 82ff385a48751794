/*
 * Opens a TWS session and returns it with its first state, a streamer and a handle. The steps run
 * in a fixed order: connect, choose an account, apply the live-account guard, read the snapshot,
 * start the two update streams, and only then build handle and streamer. A failure to connect, to
 * list accounts or to start a stream ends the attempt with an error, while empty positions or
 * orders and missing metrics are simply left out of the state.
 */
#include "quenda/ibkr/connect.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "ibkr/handle.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/streams.hpp"
#include "ibkr/types.hpp"
#include "quenda/diagnostics.hpp"
#include "tws/client.hpp"

namespace quenda::ibkr {
namespace {

constexpr const char* kDefaultAddress = "127.0.0.1:4002";
constexpr std::int32_t kDefaultClientId = 2001;

// Each connect of the process uses the next client id, so that sessions opened one after the
// other never collide at TWS while an earlier one is still closing.
std::atomic<std::int32_t> client_id_offset{0};

std::int32_t next_client_id(std::int32_t configured) {
    // fetch_add returns the value before the increment, so the first connect uses the configured
    // id itself: 2001, then 2002, and so on.
    const auto offset = client_id_offset.fetch_add(1);
    // Wrapping addition, as two's complement does it.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(configured) +
                                     static_cast<std::uint32_t>(offset));
}

// Falls back to the first managed account when none is configured or the configured one is not in
// the list. `managed` must not be empty, because front() on an empty vector is undefined; connect
// checks that first.
std::string choose_account(const std::vector<std::string>& managed,
                           const std::optional<std::string>& configured) {
    if (configured && std::find(managed.begin(), managed.end(), *configured) != managed.end()) {
        return *configured;
    }
    return managed.front();
}

}  // namespace

Result<BrokerSession> connect(const Config& config) {
    const std::string address = config.broker.gateway_address.value_or(kDefaultAddress);
    const std::int32_t client_id =
        next_client_id(config.broker.client_id.value_or(kDefaultClientId));
    diagnostic(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));

    auto connected = tws::connect(address, client_id);
    if (!connected) {
        return fail(
            Error::config(connect_failure_message(address, client_id, connected.error().text())));
    }
    std::shared_ptr<tws::Client> client = std::move(*connected);
    diagnostic(
        fmt::format("[ibkr] connected successfully (server_version={})", client->server_version()));

    auto managed = client->managed_accounts();
    if (!managed) {
        return fail(Error::config(
            fmt::format("Failed to get managed accounts: {}", managed.error().text())));
    }
    if (managed->empty()) {
        return fail(Error::config("No managed accounts returned by TWS"));
    }
    const std::string account_id = choose_account(*managed, config.account.id);

    std::vector<Account> accounts;
    accounts.reserve(managed->size());
    for (const auto& id : *managed) {
        accounts.push_back(account_from_ibkr(id));
    }
    BrokerSession session;
    // The current account goes in with the list, so the guard below can read it back from the
    // state.
    session.state.apply(event::Accounts{std::move(accounts), account_from_ibkr(account_id)});

    const auto& current = session.state.current_account();
    // Runs before a handle exists, so nobody can place an order through a session that is refused
    // here.
    if (!config.account.allow_live && current && current->paperMoney == false) {
        return fail(Error::live_account_guard(current->id, false));
    }

    if (auto positions = fetch_positions(*client, account_id); !positions.empty()) {
        session.state.apply(event::Positions{account_id, std::move(positions)});
    }
    OpenOrders open_orders = fetch_open_orders(*client);
    if (!open_orders.orders.empty()) {
        // Copied, not moved: the complete open_orders is still needed for the streamer further
        // down.
        session.state.apply(event::Orders{account_id, open_orders.orders});
    }
    // Missing metrics do not fail the connect, unlike a stream that cannot be started.
    if (auto metrics = fetch_account_summary(*client, account_id)) {
        session.state.apply(event::AccountMetrics{std::move(*metrics), account_id});
    }

    auto order_updates = client->subscribe_order_updates();
    if (!order_updates) {
        return fail(Error::config(
            fmt::format("Failed to start order update stream: {}", order_updates.error().text())));
    }
    auto pnl_updates = client->request_pnl(account_id, "");
    if (!pnl_updates) {
        return fail(Error::config(
            fmt::format("Failed to start P&L stream: {}", pnl_updates.error().text())));
    }

    // One flag for both sides: the handle sets it on disconnect and the streamer holds the same
    // object.
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    // The client is moved in, so this function keeps no reference that would hold the connection
    // open. The shutdown flag is copied here and moved only in the next statement.
    auto handle = std::make_shared<IbkrHandle>(shutdown, std::move(client), account_id);
    session.streamer =
        std::make_unique<IbkrStreamer>(std::move(open_orders), std::move(*order_updates),
                                       std::move(*pnl_updates), handle, std::move(shutdown));
    // Moved last, because the streamer above needed its own reference to the same handle.
    session.handle = std::move(handle);
    return session;
}

}  // namespace quenda::ibkr
