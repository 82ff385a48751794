#pragma once

// Blocking snapshots read from TWS: each sends one request, reads the answer to its end and maps
// it. They never fail: a request that cannot be made yields an empty result, and a stream that
// ends early or stays silent for `limits::kTwsAnswer` keeps what arrived. A record that cannot be
// decoded is skipped with one "[ibkr] {what}: skipped one record TWS sent: {why}" line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quenda/types.hpp"
#include "tws/client.hpp"

namespace quenda::ibkr {

/// The account-summary metrics of `account`; absent when the request cannot be made or no
/// numeric value arrived for the account.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account);

/// The open positions of `account`, in TWS's order. A failed request is reported on standard
/// error ("[ibkr] failed to fetch positions: ...").
std::vector<Position> fetch_positions(tws::Client& client, const std::string& account);

/// Open orders with the API client that placed each: order ids are unique per client only.
struct OpenOrders {
    std::vector<Order> orders;
    std::vector<std::int64_t> client_ids;  ///< `client_ids[i]` placed `orders[i]`
};

/// Every open order of the login, each with the latest status item of the same client and id
/// that arrived before it. A failed request is reported on standard error ("[ibkr] failed to
/// fetch open orders: ...").
OpenOrders fetch_open_orders(tws::Client& client);

}  // namespace quenda::ibkr
