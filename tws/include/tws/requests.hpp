#pragma once

// Encoding of the requests this library sends (text encoding). Each returns one message payload
// (NUL-terminated fields, without the length prefix) laid out for the negotiated server version.
// Text fields must be printable ASCII, as TWS requires; anything else is refused before sending,
// which also keeps a caller's text from injecting field separators.

#include <cstdint>
#include <string>
#include <string_view>

#include "tws/error.hpp"
#include "tws/records.hpp"

namespace tws {

/// Outgoing message ids (client to TWS).
enum class OutMsg : int {
    ReqMktData = 1,
    CancelMktData = 2,
    PlaceOrder = 3,
    CancelOrder = 4,
    ReqContractData = 9,
    ReqAllOpenOrders = 16,
    ReqManagedAccts = 17,
    ReqMarketDataType = 59,
    ReqPositions = 61,
    ReqAccountSummary = 62,
    CancelAccountSummary = 63,
    CancelPositions = 64,
    StartApi = 71,
    ReqMatchingSymbols = 81,
    ReqPnl = 92,
    CancelPnl = 93,
};

std::string encode_start_api(std::int64_t client_id);
std::string encode_req_managed_accounts();
std::string encode_req_positions();
std::string encode_cancel_positions();
std::string encode_req_all_open_orders();
Result<std::string> encode_req_account_summary(std::int64_t req_id, std::string_view group,
                                               std::string_view tags);
std::string encode_cancel_account_summary(std::int64_t req_id);
Result<std::string> encode_req_pnl(std::int64_t req_id, std::string_view account,
                                   std::string_view model_code);
std::string encode_cancel_pnl(std::int64_t req_id);
Result<std::string> encode_req_matching_symbols(std::int64_t req_id, std::string_view pattern);
Result<std::string> encode_req_contract_details(std::int64_t req_id, const Contract& contract,
                                                int server_version);
/// A plain (non-combo, non-algo) order; every attribute `Order` does not carry is sent unset.
Result<std::string> encode_place_order(std::int64_t order_id, const Contract& contract,
                                       const Order& order, int server_version);
std::string encode_cancel_order(std::int64_t order_id, int server_version);

/// Streaming market data for `contract` with TWS's default ticks (no generic tick list), not a
/// snapshot.
Result<std::string> encode_req_mkt_data(std::int64_t req_id, const Contract& contract);
std::string encode_cancel_mkt_data(std::int64_t req_id);

/// The kind of market data TWS sends to this connection's later requests.
enum class MarketDataType : int { Live = 1, Frozen = 2, Delayed = 3, DelayedFrozen = 4 };
std::string encode_req_market_data_type(MarketDataType type);

}  // namespace tws
