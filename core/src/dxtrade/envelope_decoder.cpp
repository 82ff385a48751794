/*
 * Turns the text of a push message into a typed message in two stages. `decode_envelope` splits
 * the text into type, account and body, and fails on a malformed envelope; `into_message` then
 * picks a body decoder by type. A body that cannot be decoded is no error: it comes out as
 * `Unknown` with its type and body, so one odd message does not end the stream. Orders also get
 * their gaps filled from related fields before they are handed on.
 */
#include "dxtrade/envelope_decoder.hpp"

#include <fmt/format.h>

#include "dxtrade/market_data.hpp"
#include "dxtrade/wire_record.hpp"
#include "json_kinds.hpp"
#include "peer_text.hpp"
#include "quenda/diagnostics.hpp"
#include "types_json.hpp"

namespace quenda::dxtrade {
namespace {

using json_kinds::Decoded;
using json_kinds::Failure;
using nlohmann::json;

struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::vector<DxTradeAccount> availableAccounts;
};

struct AccountMetricsBody {
    std::optional<AccountMetrics> allMetrics;
};

// A list member that may be missing (empty list) but not null.
template <typename T, typename Kind>
void read_required_list(json_kinds::Reader& in, std::string_view name, std::vector<T>& out,
                        Kind kind) {
    const json* value = in.find(name);
    if (value == nullptr) {
        return;
    }
    auto decoded = kind(*value);
    if (!decoded) {
        in.fail(name, std::move(decoded.error()));
        return;
    }
    out = std::move(*decoded);
}

Decoded<DxTradeAccount> read_account(const json& value) {
    return read_wire_record(
        value, "DxTradeAccount",
        {"id", "accountCode", "paperMoney", "cashType", "tradeAssetTypes", "currency"},
        [](json_kinds::Reader& in) {
            DxTradeAccount account;
            // The id is copied from the raw JSON without a kind reader, unlike the other members.
            // Its absence is reported only while the reader has no earlier failure, which would
            // otherwise be the one to report.
            const json* id = in.find("id");
            if (id == nullptr && in.ok()) {
                in.fail("", Failure{json_kinds::missing_field("id"), {}});
            } else if (id != nullptr) {
                account.id = *id;
            }
            in.read("accountCode", account.accountCode, json_kinds::text);
            in.read("paperMoney", account.paperMoney, json_kinds::boolean);
            in.read("cashType", account.cashType, json_kinds::text);
            in.read("tradeAssetTypes", account.tradeAssetTypes, text_list);
            in.read("currency", account.currency, json_kinds::text);
            return std::move(in).finish(std::move(account));
        });
}

Decoded<AccountsBody> read_accounts_body(const json& value) {
    return read_wire_record(value, "AccountsBody", {"currentAccount", "availableAccounts"},
                            [](json_kinds::Reader& in) {
                                AccountsBody body;
                                in.read("currentAccount", body.currentAccount, read_account);
                                read_required_list(in, "availableAccounts", body.availableAccounts,
                                                   json_kinds::list_of_objects(read_account));
                                return std::move(in).finish(std::move(body));
                            });
}

Decoded<AccountMetricsBody> read_account_metrics_body(const json& value) {
    return read_wire_record(value, "AccountMetricsBody", {"allMetrics"},
                            [](json_kinds::Reader& in) {
                                AccountMetricsBody body;
                                in.read("allMetrics", body.allMetrics, read_account_metrics);
                                return std::move(in).finish(std::move(body));
                            });
}

// Moves the type and body out, so the envelope is spent afterwards. Callers write their failure
// line first and return the result directly.
DxTradeMessage unknown(WsEnvelope& envelope) {
    return message::Unknown{std::move(envelope.type), std::move(envelope.body)};
}

DxTradeMessage accounts_message(WsEnvelope& envelope) {
    auto body = read_accounts_body(envelope.body);
    if (!body) {
        debug_line(fmt::format("[ws] Failed to parse ACCOUNTS body: {}", body.error().text()));
        return unknown(envelope);
    }
    return message::Accounts{std::move(body->availableAccounts), std::move(body->currentAccount)};
}

// Has no failure path: a body that is not an object, or an `accountId` that is missing or not a
// string, gives an empty id. For example {"accountId":7} yields "".
DxTradeMessage account_switched_message(const WsEnvelope& envelope) {
    std::string id;
    if (envelope.body.is_object()) {
        const auto it = envelope.body.find("accountId");
        if (it != envelope.body.end() && it->is_string()) {
            id = it->get<std::string>();
        }
    }
    debug_line(fmt::format("[ws] ACCOUNT_SWITCHED to {}", id));
    return message::AccountSwitched{std::move(id)};
}

DxTradeMessage account_metrics_message(WsEnvelope& envelope, std::string account_id) {
    auto body = read_account_metrics_body(envelope.body);
    if (!body) {
        debug_line(
            fmt::format("[ws] Failed to parse ACCOUNT_METRICS body: {}", body.error().text()));
        return unknown(envelope);
    }
    // A well-formed body without metrics also becomes `Unknown`, but with no failure line, since
    // nothing failed to parse.
    if (!body->allMetrics) {
        return unknown(envelope);
    }
    return message::AccountMetrics{std::move(*body->allMetrics), std::move(account_id)};
}

DxTradeMessage orders_message(WsEnvelope& envelope, std::string account_id) {
    // Logged before decoding, so the raw text is on record even when the decoder rejects it.
    debug_raw_body("ORDERS", envelope.body);
    auto orders = decode_orders(envelope.body);
    if (!orders) {
        debug_line(fmt::format("[ws] Failed to parse ORDERS body: {}", orders.error().message()));
        return unknown(envelope);
    }
    // Each order is completed with the envelope's account id, so the id may be moved into the
    // message only after this loop.
    for (Order& order : *orders) {
        complete_order(order, account_id);
    }
    return message::Orders{std::move(account_id), std::move(*orders)};
}

// Takes the same path as orders, except that positions are passed on as decoded, with the account
// id beside them.
DxTradeMessage positions_message(WsEnvelope& envelope, std::string account_id) {
    debug_raw_body("POSITIONS", envelope.body);
    auto positions = decode_positions(envelope.body);
    if (!positions) {
        debug_line(
            fmt::format("[ws] Failed to parse POSITIONS body: {}", positions.error().message()));
        return unknown(envelope);
    }
    return message::Positions{std::move(account_id), std::move(*positions)};
}

DxTradeMessage instruments_message(WsEnvelope& envelope) {
    auto instruments = decode_instruments(envelope.body);
    if (!instruments) {
        debug_line(fmt::format("[ws] Failed to parse INSTRUMENTS body: {}",
                               instruments.error().message()));
        return unknown(envelope);
    }
    return message::Instruments{std::move(*instruments)};
}

bool is_short_locate_update(std::string_view type) {
    return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
           type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST";
}

// Wraps a market-data decoder's result: the message, or `Unknown` after the failure line.
template <typename Message>
DxTradeMessage or_unknown(Decoded<Message> decoded, WsEnvelope& envelope, std::string_view line) {
    if (decoded) {
        return std::move(*decoded);
    }
    // The format text arrives as a parameter and cannot be checked at compile time, so `line` must
    // hold a placeholder that suits the one text argument.
    debug_line(fmt::format(fmt::runtime(line), decoded.error().text()));
    return unknown(envelope);
}

/// The first member name of a raw JSON object, if it is one with members.
std::optional<std::string> first_member_name(const RawJson& raw) {
    // Exceptions are turned off: malformed text gives a discarded value, which is not an object
    // and so ends as no name.
    const nlohmann::json value = nlohmann::json::parse(raw.text.view(), nullptr, false);
    if (!value.is_object() || value.empty()) {
        return std::nullopt;
    }
    // Members are kept sorted by name, so "first" means first in sort order, not in the text:
    // {"b":1,"a":2} gives "a".
    return value.items().begin().key();
}

}  // namespace

// Fills only fields that are still empty, so a value sent by the server is never replaced. An
// empty `account_id` leaves the account unset, and a field whose source is missing stays empty
// too.
void complete_order(Order& order, const std::string& account_id) {
    if (!order.account && !account_id.empty()) {
        order.account = account_id;
    }
    if (!order.instrument && order.instruments) {
        order.instrument = first_member_name(*order.instruments);
    }
    if (!order.side && order.quantity) {
        // The sign of the quantity gives the side: 5 is BUY, -5 is SELL, and 0 counts as BUY.
        order.side = *order.quantity >= 0 ? "BUY" : "SELL";
    }
    if (!order.tif && order.timeInForce) {
        order.tif = order.timeInForce;
    }
    if (!order.issueTime && order.createdTime) {
        order.issueTime = epoch_ms_to_iso(*order.createdTime);
    }
    if (!order.transactionTime) {
        // The last fill is preferred to the last modification; with neither, the transaction time
        // stays empty.
        if (order.lastFillTime) {
            order.transactionTime = epoch_ms_to_iso(*order.lastFillTime);
        } else if (order.modifiedTime) {
            order.transactionTime = epoch_ms_to_iso(*order.modifiedTime);
        }
    }
}

// Accepts an object with named members or an array in the order type, account, body. Account and
// body are optional in both forms and keep their defaults when absent; unknown object members are
// ignored.
Result<WsEnvelope> decode_envelope(std::string_view text) {
    auto root = json_kinds::parse(text);
    if (!root) {
        return fail(Error::json(root.error().text()));
    }
    WsEnvelope envelope;
    // Points into `root`, so it must be used while `root` lives. Moving the other parts out does
    // not disturb it.
    json* type = nullptr;
    if (root->is_object()) {
        auto& members = root->get_ref<json::object_t&>();
        // Returns a pointer rather than a copy, so the caller can tell absent from null and move a
        // large body out cheaply.
        const auto find = [&](const char* name) -> json* {
            const auto it = members.find(name);
            return it == members.end() ? nullptr : &it->second;
        };
        type = find("type");
        if (json* account = find("accountId")) {
            envelope.accountId = std::move(*account);
        }
        if (json* body = find("body")) {
            envelope.body = std::move(*body);
        }
    } else if (root->is_array()) {
        auto& elements = root->get_ref<json::array_t&>();
        // One to three elements pass this stage: ["ORDERS"] alone leaves account and body at their
        // defaults, while four elements are refused.
        if (elements.size() > 3) {
            return fail(Error::json("invalid length " + std::to_string(elements.size()) +
                                    ", expected struct WsEnvelope with 3 elements"));
        }
        if (!elements.empty()) {
            type = &elements[0];
        }
        if (elements.size() > 1) {
            envelope.accountId = std::move(elements[1]);
        }
        if (elements.size() > 2) {
            envelope.body = std::move(elements[2]);
        }
    } else {
        return fail(Error::json(json_kinds::invalid_type(*root, "struct WsEnvelope")));
    }
    // Reached by an object without the member and by an empty array alike.
    if (type == nullptr) {
        return fail(Error::json(json_kinds::missing_field("type")));
    }
    if (!type->is_string()) {
        return fail(Error::json(json_kinds::invalid_type(*type, "a string") + " at `type`"));
    }
    envelope.type = std::move(type->get_ref<std::string&>());
    return envelope;
}

void debug_raw_body(std::string_view type, const json& body) {
    // Tested first so that the body is serialised only when debug output is on; the text is also
    // cut before it is written.
    if (debug_enabled()) {
        debug_line(fmt::format("[ws] {} raw body: {}", type, cut_peer_text(compact_json(body))));
    }
}

std::string compact_json(const json& value) {
    try {
        // Serialising throws when a string holds invalid UTF-8. The empty result keeps a log line
        // or an id conversion from ending in an exception.
        return value.dump();
    } catch (const json::exception&) {
        return {};
    }
}

// Strings come back without quotes and other values as compact JSON: "A1" gives A1, 7 gives 7, and
// null gives an empty text.
std::string value_to_string(const json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return compact_json(value);
}

// Takes the envelope by value so that handlers can move its parts into the message. `type` refers
// into that envelope and may be emptied by a handler, which is why each branch returns at once and
// nothing reads it afterwards.
DxTradeMessage into_message(WsEnvelope envelope) {
    std::string account_id = value_to_string(envelope.accountId);
    const std::string& type = envelope.type;
    if (type == "ACCOUNTS") {
        return accounts_message(envelope);
    }
    if (type == "ACCOUNT_SWITCHED") {
        return account_switched_message(envelope);
    }
    if (type == "ACCOUNT_METRICS") {
        return account_metrics_message(envelope, std::move(account_id));
    }
    if (type == "ORDERS") {
        return orders_message(envelope, std::move(account_id));
    }
    if (type == "POSITIONS") {
        return positions_message(envelope, std::move(account_id));
    }
    // The market-data branches do not use the account id; they differ only in the decoder and the
    // failure line.
    if (type == "QUOTE") {
        return or_unknown(decode_quote_body(envelope.body), envelope,
                          "[ws] Failed to parse QUOTE body: {}");
    }
    if (type == "TRADE") {
        return or_unknown(decode_trade_body(envelope.body), envelope,
                          "[ws] Failed to parse TRADE body: {}");
    }
    if (type == "SUMMARY") {
        return or_unknown(decode_summary_body(envelope.body), envelope,
                          "[ws] Failed to parse SUMMARY body: {}");
    }
    if (type == "SHORT_LOCATE_DESTINATIONS") {
        return or_unknown(decode_short_locate_destinations_body(envelope.body), envelope,
                          "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: {}");
    }
    if (is_short_locate_update(type)) {
        // An empty result means the body gave no usable update. It falls back to `Unknown`, and no
        // failure line is written here.
        if (auto update = short_locate_update_message(type, envelope.body)) {
            return std::move(*update);
        }
        return unknown(envelope);
    }
    if (type == "INSTRUMENTS") {
        return instruments_message(envelope);
    }
    // A type with no branch above is passed on whole, so a message kind the server adds later does
    // not break the session.
    return unknown(envelope);
}

}  // namespace quenda::dxtrade
