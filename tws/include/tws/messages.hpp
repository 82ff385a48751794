#pragma once

// Decoding of the messages TWS sends (text encoding). Each decoder honours the field gates of the
// negotiated server version; fields after the last one we know are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tws/error.hpp"
#include "tws/records.hpp"

namespace tws {

/// Incoming message ids (TWS to client). Outgoing ids reuse some numbers for other messages.
enum class InMsg : int {
    TickPrice = 1,
    TickSize = 2,
    OrderStatus = 3,
    Error = 4,
    OpenOrder = 5,
    NextValidId = 9,
    ContractData = 10,
    ExecutionData = 11,
    ManagedAccounts = 15,
    ContractDataEnd = 52,
    OpenOrderEnd = 53,
    TickString = 46,
    CommissionReport = 59,
    Position = 61,
    PositionEnd = 62,
    AccountSummary = 63,
    AccountSummaryEnd = 64,
    SymbolSamples = 79,
    TickReqParams = 81,
    Pnl = 94,
};

struct ManagedAccounts {
    std::vector<std::string> accounts;
    bool operator==(const ManagedAccounts&) const = default;
};
struct NextValidId {
    std::int64_t order_id = 0;
    bool operator==(const NextValidId&) const = default;
};
struct AccountSummaryEnd {
    std::int64_t req_id = 0;
    bool operator==(const AccountSummaryEnd&) const = default;
};
struct PositionEnd {
    bool operator==(const PositionEnd&) const = default;
};
struct OpenOrderEnd {
    bool operator==(const OpenOrderEnd&) const = default;
};
struct ContractData {
    std::int64_t req_id = 0;
    ContractDetails details;
    bool operator==(const ContractData&) const = default;
};
struct ContractDataEnd {
    std::int64_t req_id = 0;
    bool operator==(const ContractDataEnd&) const = default;
};
struct SymbolSamples {
    std::int64_t req_id = 0;
    std::vector<ContractDescription> descriptions;
    bool operator==(const SymbolSamples&) const = default;
};
/// Tick types of the market-data messages that this library's users read. TWS sends the delayed
/// counterparts instead when the connection's market-data type is delayed and live data is not
/// subscribed.
enum TickType : int {
    kBid = 1,
    kAsk = 2,
    kLast = 4,
    kLastTimestamp = 45,  ///< tickString: time of the last trade, epoch seconds
    kDelayedBid = 66,
    kDelayedAsk = 67,
    kDelayedLast = 68,
    kDelayedLastTimestamp = 88,
};

/// A price of a market-data request. TWS sends -1 (sometimes 0) when no price is available.
struct TickPrice {
    std::int64_t req_id = 0;
    int tick_type = 0;
    double price = 0;
    std::optional<double> size;  ///< the matching size, absent when TWS sends it unset
    int attributes = 0;          ///< bit 0 can auto-execute, bit 1 past limit, bit 2 pre-open
    bool operator==(const TickPrice&) const = default;
};
struct TickSize {
    std::int64_t req_id = 0;
    int tick_type = 0;
    std::optional<double> size;
    bool operator==(const TickSize&) const = default;
};
struct TickString {
    std::int64_t req_id = 0;
    int tick_type = 0;
    std::string value;
    bool operator==(const TickString&) const = default;
};
/// Sent once at the start of a market-data request.
struct TickReqParams {
    std::int64_t req_id = 0;
    double min_tick = 0;
    std::string bbo_exchange;
    std::int64_t snapshot_permissions = 0;
    bool operator==(const TickReqParams&) const = default;
};
/// A message this library does not use (news, depth, bars, ...), skipped whole.
struct Unhandled {
    int message_id = 0;
    bool operator==(const Unhandled&) const = default;
};

using Message =
    std::variant<ManagedAccounts, NextValidId, Notice, AccountSummary, AccountSummaryEnd, Position,
                 PositionEnd, OpenOrder, OrderStatus, OpenOrderEnd, Execution, CommissionReport,
                 ContractData, ContractDataEnd, SymbolSamples, Pnl, TickPrice, TickSize, TickString,
                 TickReqParams, Unhandled>;

/// Decodes one payload received at `server_version`. Unknown message ids give `Unhandled`; a
/// known message that cannot be decoded gives a Protocol error naming the message and field.
Result<Message> decode_message(std::string_view payload, int server_version);

/// The message id and the request or order id a payload concerns, read without decoding the
/// rest, so that an undecodable message can still be reported to whoever waits for it. The id is
/// absent for messages that carry none.
struct MessageKey {
    int message_id = 0;
    std::optional<std::int64_t> id;
};
std::optional<MessageKey> peek_message_key(std::string_view payload);

/// Replaces the \uXXXX escapes TWS uses for non-ASCII text (error texts, long names) with UTF-8.
std::string unescape_unicode(std::string_view text);

}  // namespace tws
