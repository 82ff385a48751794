#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenda/broker.hpp"
#include "quenda/error.hpp"
#include "quenda/types.hpp"

// Push-channel messages of the DXtrade web platform: the JSON envelope that wraps every message,
// the typed messages it converts into, and the wire records of their bodies.

namespace quenda::dxtrade {

/// One push message as the server writes it: {"accountId": ..., "body": ..., "type": "..."}.
struct WsEnvelope {
    std::string type;
    nlohmann::json accountId;  ///< null when the key is missing
    nlohmann::json body;       ///< null when the key is missing

    bool operator==(const WsEnvelope&) const = default;
};

/// Decodes one message text into an envelope: an object with a string "type" (required),
/// "accountId" and "body"; other members are ignored. A member name given twice in any object of
/// the text fails (a document would silently keep only one of them). An array of
/// one to three elements in the order type, accountId, body is accepted as well. The error is the
/// JSON reader's text.
Result<WsEnvelope> decode_envelope(std::string_view text);

/// An account as the ACCOUNTS message lists it; `id` is kept as the JSON value the server sent.
struct DxTradeAccount {
    nlohmann::json id;
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;

    bool operator==(const DxTradeAccount&) const = default;
};

// The typed messages; the alternatives of `DxTradeMessage` keep this order.
namespace message {

struct Accounts {
    std::vector<DxTradeAccount> accounts;
    std::optional<DxTradeAccount> current;
    bool operator==(const Accounts&) const = default;
};
// Messages that carry exactly what their event carries.
using AccountSwitched = event::AccountSwitched;
using AccountMetrics = event::AccountMetrics;
using Orders = event::Orders;
using Positions = event::Positions;
using Instruments = event::Instruments;
struct Quote {
    std::vector<PriceQuote> quotes;
    bool operator==(const Quote&) const = default;
};
struct Trade {
    std::vector<PriceQuote> quotes;
    bool operator==(const Trade&) const = default;
};
/// Day statistics; decoded only to tell a good body from a bad one, so it carries no quotes.
struct Summary {
    std::vector<PriceQuote> quotes;
    bool operator==(const Summary&) const = default;
};
using ShortLocateDestinations = event::ShortLocateDestinations;
using ShortLocateUpdate = event::ShortLocateUpdate;
/// A type this client does not handle, or a body that did not decode: the raw type and body.
struct Unknown {
    std::string type;
    nlohmann::json body;
    bool operator==(const Unknown&) const = default;
};

}  // namespace message

using DxTradeMessage =
    std::variant<message::Accounts, message::AccountSwitched, message::AccountMetrics,
                 message::Orders, message::Positions, message::Instruments, message::Quote,
                 message::Trade, message::Summary, message::ShortLocateDestinations,
                 message::ShortLocateUpdate, message::Unknown>;

/// Converts an envelope into its typed message; never fails (a body that does not decode gives
/// `Unknown`). Writes "[ws]" diagnostics when debugging is on.
DxTradeMessage into_message(WsEnvelope envelope);

/// Fills what the push feed leaves out of an order (account, instrument, side, tif and the two
/// times); a field already present is never replaced.
void complete_order(Order& order, const std::string& account_id);

/// Text form of a JSON value: null gives "", a string its content, a number its JSON text, and
/// booleans, arrays and objects their compact JSON text.
std::string value_to_string(const nlohmann::json& value);

/// Compact JSON text of `value`, or "" when it cannot be written (invalid UTF-8 inside).
std::string compact_json(const nlohmann::json& value);

/// With debugging on, echoes a message body ("[ws] {type} raw body: ..."), cut to the peer-text
/// length.
void debug_raw_body(std::string_view type, const nlohmann::json& body);

}  // namespace quenda::dxtrade
