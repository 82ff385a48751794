/*
 * Turns the payload of one incoming message into a typed Message. decode_message() reads the
 * numeric id, read_known() picks the code for it, and the fields are taken off a single
 * FieldReader in wire order, so swapping two reads puts values in the wrong members. The readers
 * leave error reporting to decode_message(), which checks the FieldReader once at the end and
 * discards the message if a read failed. peek_message_key() extracts just the ids, without a full
 * decode.
 */
#include "tws/messages.hpp"

#include <charconv>

#include <fmt/format.h>
#include <quenda/utf8.hpp>

#include "open_order.hpp"
#include "tws/wire.hpp"

namespace tws {

namespace {

// Server versions at which fields of incoming messages appear.
constexpr int kAdvancedOrderReject = 166;
constexpr int kBondIssuerId = 176;
constexpr int kUnrealizedPnl = 129;
constexpr int kRealizedPnl = 135;

// Empty parts are dropped, so a doubled or trailing separator adds nothing: "A,,B," split at ','
// gives {"A", "B"}, and empty text gives an empty list.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto end = text.find(separator);
        if (const auto part = text.substr(0, end); !part.empty()) {
            parts.emplace_back(part);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return parts;
}

Message read_order_status(FieldReader& r) {
    OrderStatus s;
    s.order_id = r.integer("orderId");
    s.status = r.str("status");
    s.filled = r.decimal("filled").value_or(0);
    s.remaining = r.decimal("remaining").value_or(0);
    s.avg_fill_price = r.real("avgFillPrice");
    s.perm_id = r.integer("permId");
    s.parent_id = r.integer("parentId");
    s.last_fill_price = r.real("lastFillPrice");
    s.client_id = r.integer("clientId");
    s.why_held = r.str("whyHeld");
    s.mkt_cap_price = r.real("mktCapPrice");
    return s;
}

Message read_error(FieldReader& r, int server_version) {
    Notice n;
    // The value is not used, but the read has to stay: it moves the reader on to the id.
    r.integer("version");
    n.id = r.integer("id");
    n.code = r.integer("errorCode");
    n.message = unescape_unicode(r.str("errorMsg"));
    // Gated because an older server does not send the field: at version 165 reading stops after
    // errorMsg, at 166 one more field follows.
    if (server_version >= kAdvancedOrderReject) {
        n.advanced_order_reject_json = r.str("advancedOrderRejectJson");
    }
    return n;
}

// Fills the nested contract and the details around it in one pass, since the wire mixes their
// fields. Reads whose result is dropped, such as priceMagnifier, only step over fields that are
// not kept.
Message read_contract_data(FieldReader& r) {
    ContractData data;
    ContractDetails& d = data.details;
    Contract& c = d.contract;
    data.req_id = r.integer("reqId");
    c.symbol = r.str("symbol");
    c.sec_type = r.str("secType");
    c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
    c.strike = r.real("strike");
    c.right = r.str("right");
    c.exchange = r.str("exchange");
    c.currency = r.str("currency");
    c.local_symbol = r.str("localSymbol");
    d.market_name = r.str("marketName");
    c.trading_class = r.str("tradingClass");
    c.con_id = r.integer("conId");
    d.min_tick = r.real("minTick");
    c.multiplier = r.str("multiplier");
    d.order_types = r.str("orderTypes");
    d.valid_exchanges = r.str("validExchanges");
    r.integer("priceMagnifier");
    r.integer("underConId");
    d.long_name = unescape_unicode(r.str("longName"));
    c.primary_exchange = r.str("primaryExchange");
    d.contract_month = r.str("contractMonth");
    d.industry = r.str("industry");
    d.category = r.str("category");
    d.subcategory = r.str("subcategory");
    d.time_zone_id = r.str("timeZoneId");
    d.trading_hours = split(r.str("tradingHours"), ';');
    d.liquid_hours = split(r.str("liquidHours"), ';');
    r.str("evRule");
    r.str("evMultiplier");
    const auto sec_ids = r.integer("secIdListCount");
    // The count comes from the wire, so r.ok() bounds the loop as well: a count of 1000 in a short
    // message stops once the payload runs out. A zero or negative count reads nothing.
    for (std::int64_t i = 0; i < sec_ids && r.ok(); ++i) {
        // Read into a variable first because C++ does not fix the order in which function
        // arguments are evaluated; with both reads inside the call, tag and value could be
        // swapped.
        std::string tag(r.str("secIdTag"));
        d.sec_id_list.emplace_back(std::move(tag), r.str("secIdValue"));
    }
    r.integer("aggGroup");
    r.str("underSymbol");
    r.str("underSecType");
    r.str("marketRuleIds");
    r.str("realExpirationDate");
    d.stock_type = r.str("stockType");
    d.min_size = r.decimal("minSize");
    d.size_increment = r.decimal("sizeIncrement");
    d.suggested_size_increment = r.decimal("suggestedSizeIncrement");
    return data;
}

// Takes only the ids from the message. The eleven contract fields between orderId and execId are
// skipped, and whatever follows execId stays unread, which decode_message() permits.
Message read_execution(FieldReader& r) {
    Execution e;
    e.req_id = r.integer("reqId");
    e.order_id = r.integer("orderId");
    r.skip(11, "contract");
    e.exec_id = r.str("execId");
    return e;
}

Message read_position(FieldReader& r) {
    Position p;
    // The message's own version, not the server version, decides below whether tradingClass and
    // avgCost are present: version 2 has the first, version 3 both.
    const auto version = r.integer("version");
    p.account = r.str("account");
    Contract& c = p.contract;
    c.con_id = r.integer("conId");
    c.symbol = r.str("symbol");
    c.sec_type = r.str("secType");
    c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
    c.strike = r.real("strike");
    c.right = r.str("right");
    c.multiplier = r.str("multiplier");
    c.exchange = r.str("exchange");
    c.currency = r.str("currency");
    c.local_symbol = r.str("localSymbol");
    if (version >= 2) {
        c.trading_class = r.str("tradingClass");
    }
    // NaN keeps an absent quantity apart from a real position of 0, whereas read_order_status()
    // turns absent quantities into 0. NaN compares unequal even to itself, so test for it with
    // std::isnan.
    p.position = r.decimal("position").value_or(std::numeric_limits<double>::quiet_NaN());
    if (version >= 3) {
        p.avg_cost = r.real("avgCost");
    }
    return p;
}

Message read_account_summary(FieldReader& r) {
    AccountSummary s;
    r.integer("version");
    s.req_id = r.integer("reqId");
    s.account = r.str("account");
    s.tag = r.str("tag");
    s.value = r.str("value");
    s.currency = r.str("currency");
    return s;
}

Message read_symbol_samples(FieldReader& r, int server_version) {
    SymbolSamples samples;
    samples.req_id = r.integer("reqId");
    const auto count = r.integer("count");
    for (std::int64_t i = 0; i < count && r.ok(); ++i) {
        ContractDescription d;
        d.contract.con_id = r.integer("conId");
        d.contract.symbol = r.str("symbol");
        d.contract.sec_type = r.str("secType");
        d.contract.primary_exchange = r.str("primaryExchange");
        d.contract.currency = r.str("currency");
        const auto derivatives = r.integer("derivativeSecTypesCount");
        for (std::int64_t j = 0; j < derivatives && r.ok(); ++j) {
            d.derivative_sec_types.emplace_back(r.str("derivativeSecType"));
        }
        // Belongs inside the loop: from this version on each entry carries the two extra fields,
        // and leaving them unread would make the next entry start at the wrong field.
        if (server_version >= kBondIssuerId) {
            d.contract.description = unescape_unicode(r.str("description"));
            d.contract.issuer_id = r.str("issuerId");
        }
        if (r.ok()) {
            samples.descriptions.push_back(std::move(d));
        }
    }
    return samples;
}

// The gates rise in wire order. Server version 130 yields daily and unrealized, leaving realized
// at its default; 135 yields all three.
Message read_pnl(FieldReader& r, int server_version) {
    Pnl p;
    p.req_id = r.integer("reqId");
    p.daily = r.optional_real("dailyPnL");
    if (server_version >= kUnrealizedPnl) {
        p.unrealized = r.optional_real("unrealizedPnL");
    }
    if (server_version >= kRealizedPnl) {
        p.realized = r.optional_real("realizedPnL");
    }
    return p;
}

// The tick messages carry a message version field of their own; their layout last changed long
// before server version 165, so no field is gated here.
Message read_tick_price(FieldReader& r) {
    TickPrice t;
    r.integer("version");
    t.req_id = r.integer("tickerId");
    t.tick_type = static_cast<int>(r.integer("tickType"));
    t.price = r.real("price");
    t.size = r.decimal("size");
    t.attributes = static_cast<int>(r.integer("attrMask"));
    return t;
}

Message read_tick_size(FieldReader& r) {
    TickSize t;
    r.integer("version");
    t.req_id = r.integer("tickerId");
    t.tick_type = static_cast<int>(r.integer("tickType"));
    t.size = r.decimal("size");
    return t;
}

Message read_tick_string(FieldReader& r) {
    TickString t;
    r.integer("version");
    t.req_id = r.integer("tickerId");
    t.tick_type = static_cast<int>(r.integer("tickType"));
    t.value = r.str("value");
    return t;
}

// tickReqParams has no version field.
Message read_tick_req_params(FieldReader& r) {
    TickReqParams t;
    t.req_id = r.integer("tickerId");
    t.min_tick = r.real("minTick");
    t.bbo_exchange = r.str("bboExchange");
    t.snapshot_permissions = r.integer("snapshotPermissions");
    return t;
}

// Names used in decode errors. The switch has no default label, so a compiler that checks enum
// switches can point out a missing case; ids outside the enum reach the last line.
std::string_view message_name(InMsg id) {
    switch (id) {
        case InMsg::TickPrice:
            return "tickPrice";
        case InMsg::TickSize:
            return "tickSize";
        case InMsg::TickString:
            return "tickString";
        case InMsg::TickReqParams:
            return "tickReqParams";
        case InMsg::OrderStatus:
            return "orderStatus";
        case InMsg::Error:
            return "error";
        case InMsg::OpenOrder:
            return "openOrder";
        case InMsg::NextValidId:
            return "nextValidId";
        case InMsg::ContractData:
            return "contractData";
        case InMsg::ExecutionData:
            return "execDetails";
        case InMsg::ManagedAccounts:
            return "managedAccounts";
        case InMsg::ContractDataEnd:
            return "contractDataEnd";
        case InMsg::OpenOrderEnd:
            return "openOrderEnd";
        case InMsg::CommissionReport:
            return "commissionReport";
        case InMsg::Position:
            return "position";
        case InMsg::PositionEnd:
            return "positionEnd";
        case InMsg::AccountSummary:
            return "accountSummary";
        case InMsg::AccountSummaryEnd:
            return "accountSummaryEnd";
        case InMsg::SymbolSamples:
            return "symbolSamples";
        case InMsg::Pnl:
            return "pnl";
    }
    return "message";
}

std::optional<int> read_message_id(FieldReader& r) {
    const std::string_view text = r.str("messageId");
    int id = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, id);
    // The whole field must be a number, so "12x" is refused just like an empty or missing id.
    if (!r.ok() || ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return id;
}

// Returns nullopt only for an id without a case. A failed read still yields a message, partly
// filled, and shows up in r.ok(), so the caller has to check both.
std::optional<Message> read_known(FieldReader& r, InMsg id, int server_version) {
    switch (id) {
        case InMsg::TickPrice:
            return read_tick_price(r);
        case InMsg::TickSize:
            return read_tick_size(r);
        case InMsg::TickString:
            return read_tick_string(r);
        case InMsg::TickReqParams:
            return read_tick_req_params(r);
        case InMsg::OrderStatus:
            return read_order_status(r);
        case InMsg::Error:
            return read_error(r, server_version);
        case InMsg::OpenOrder:
            return detail::read_open_order(r, server_version);
        case InMsg::NextValidId:
            r.integer("version");
            return NextValidId{r.integer("orderId")};
        case InMsg::ContractData:
            return read_contract_data(r);
        case InMsg::ExecutionData:
            return read_execution(r);
        case InMsg::ManagedAccounts:
            r.integer("version");
            return ManagedAccounts{split(r.str("accountsList"), ',')};
        case InMsg::ContractDataEnd:
            r.integer("version");
            return ContractDataEnd{r.integer("reqId")};
        case InMsg::OpenOrderEnd:
            return OpenOrderEnd{};
        case InMsg::CommissionReport:
            r.integer("version");
            return CommissionReport{std::string(r.str("execId"))};
        case InMsg::Position:
            return read_position(r);
        case InMsg::PositionEnd:
            return PositionEnd{};
        case InMsg::AccountSummary:
            return read_account_summary(r);
        case InMsg::AccountSummaryEnd:
            r.integer("version");
            return AccountSummaryEnd{r.integer("reqId")};
        case InMsg::SymbolSamples:
            return read_symbol_samples(r, server_version);
        case InMsg::Pnl:
            return read_pnl(r, server_version);
    }
    return std::nullopt;
}

}  // namespace

// Three outcomes: a typed message, Unhandled with the raw id when read_known() has no case for it,
// or a Protocol error for an unreadable id or field. Fields left over after the last read are not
// an error.
Result<Message> decode_message(std::string_view payload, int server_version) {
    FieldReader r(payload);
    const auto id = read_message_id(r);
    if (!id) {
        // Cutting at the first NUL quotes just the id field, not the whole payload.
        return fail(ErrorKind::Protocol, fmt::format("message id is not a number: \"{}\"",
                                                     payload.substr(0, payload.find('\0'))));
    }
    const auto kind = static_cast<InMsg>(*id);
    auto message = read_known(r, kind, server_version);
    if (!message) {
        return Unhandled{*id};
    }
    if (!r.ok()) {
        return fail(ErrorKind::Protocol, fmt::format("cannot decode {} message: {}",
                                                     message_name(kind), r.error()->text()));
    }
    return std::move(*message);
}

// Reads at most three fields, so it also works on payloads whose later fields are malformed. The
// result is nullopt only when the message id is unreadable; key.id alone is empty when the type
// has no id here or the id cannot be read. Its meaning depends on the type: an order id for
// OrderStatus, a request id for Pnl.
std::optional<MessageKey> peek_message_key(std::string_view payload) {
    FieldReader r(payload);
    const auto id = read_message_id(r);
    if (!id) {
        return std::nullopt;
    }
    MessageKey key{*id, std::nullopt};
    switch (static_cast<InMsg>(*id)) {
        case InMsg::OrderStatus:
        case InMsg::OpenOrder:
        case InMsg::ContractData:
        case InMsg::ExecutionData:
        case InMsg::SymbolSamples:
        case InMsg::Pnl:
        case InMsg::TickReqParams:
            break;
        case InMsg::TickPrice:
        case InMsg::TickSize:
        case InMsg::TickString:
        case InMsg::Error:
        case InMsg::ContractDataEnd:
        case InMsg::AccountSummary:
        case InMsg::AccountSummaryEnd:
            // Steps over the version that comes before the id in these types. It is taken as text
            // because its value does not matter.
            r.str("version");
            break;
        default:
            return key;
    }
    const auto value = r.optional_integer("id");
    if (r.ok()) {
        key.id = value;
    }
    return key;
}

std::string unescape_unicode(std::string_view text) {
    if (text.find("\\u") == std::string_view::npos) {
        return std::string(text);
    }
    // Reads the escape that starts at the given position. The length test comes first, so a
    // position at or past the end gives nullopt, which the lookahead for a second surrogate relies
    // on.
    const auto hex4 = [&](std::size_t at) -> std::optional<char32_t> {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
            return std::nullopt;
        }
        unsigned value = 0;
        const char* first = text.data() + at + 2;
        const auto [ptr, ec] = std::from_chars(first, first + 4, value, 16);
        if (ec != std::errc() || ptr != first + 4) {
            return std::nullopt;
        }
        return static_cast<char32_t>(value);
    };
    std::string out;
    // Enough for the whole result: six input characters become at most three bytes, a
    // twelve-character pair four.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto unit = hex4(i);
        if (!unit) {
            out.push_back(text[i++]);
            continue;
        }
        char32_t cp = *unit;
        std::size_t used = 6;
        if (cp >= 0xD800 && cp < 0xDC00) {
            // If the second half is missing, used stays 6, so whatever follows the first escape is
            // decoded in its own right.
            const auto low = hex4(i + 6);
            if (low && *low >= 0xDC00 && *low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                used = 12;
            } else {
                cp = 0xFFFD;  // unpaired surrogate
            }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        quenda::append_utf8(out, cp);
        i += used;
    }
    return out;
}

}  // namespace tws
