#include "dxtrade/fast_decode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <simdjson.h>

#include "dxtrade/market_data.hpp"
#include "json_kinds.hpp"

namespace quenda::dxtrade {
namespace {

namespace dom = simdjson::dom;
using simdjson::dom::element_type;

/// Deeper nesting is left to the reference path, which fails only past `json_kinds::kMaxDepth`.
constexpr std::size_t kMaxDepth = 64;
static_assert(kMaxDepth < json_kinds::kMaxDepth);

/// A parser or buffer grown past this by one large message is released after it.
constexpr std::size_t kRetainedCapacity = std::size_t{8} * 1024 * 1024;

// ---- Member names ------------------------------------------------------------------------------

/// Objects with more members are left to the reference path.
constexpr std::size_t kMaxMembers = 128;

/// A hash of a member name from its length and three of its characters: cheap, and enough to
/// tell apart the names of one object.
std::uint64_t name_hash(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    const auto at = [&](std::size_t index) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(name[index]));
    };
    const std::size_t size = name.size();
    const std::uint64_t key = size | at(0) << 16 | at(size / 2) << 24 | at(size - 1) << 32;
    return (key * 0x9E3779B97F4A7C15ULL) >> 32;
}

/// Whether `a` and `b` hold the same `Word` at byte `at`.
template <typename Word>
bool same_word(std::string_view a, std::string_view b, std::size_t at) {
    Word word_a = 0;
    Word word_b = 0;
    std::memcpy(&word_a, a.data() + at, sizeof word_a);
    std::memcpy(&word_b, b.data() + at, sizeof word_b);
    return word_a == word_b;
}

/// `a == b` without a call to memcmp for names up to 16 bytes: two loads of each, overlapping
/// when shorter than twice their width; below 4 bytes, the bytes one by one.
bool same_name(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) {
        return false;
    }
    if (size > 16) {
        return a == b;
    }
    if (size >= 8) {
        return same_word<std::uint64_t>(a, b, 0) && same_word<std::uint64_t>(a, b, size - 8);
    }
    if (size >= 4) {
        return same_word<std::uint32_t>(a, b, 0) && same_word<std::uint32_t>(a, b, size - 4);
    }
    return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
}

/// The smallest power of two at least twice `count` (and at least 8): open-addressing slots.
std::size_t slot_count(std::size_t count) {
    std::size_t slots = 8;
    while (slots < 2 * count) {
        slots *= 2;
    }
    return slots;
}

/// The member names of one object seen so far, to find a repeated one (the reference parser
/// rejects any repeated name in the text).
class NameSet {
  public:
    /// `members` is at most kMaxMembers.
    explicit NameSet(std::size_t members) : mask_(slot_count(members) - 1) {
        std::memset(slots_.data(), 0, mask_ + 1);
    }

    /// False when `name` was inserted before.
    bool insert(std::string_view name, std::uint64_t hash) {
        std::size_t slot = hash & mask_;
        for (; slots_[slot] != 0; slot = (slot + 1) & mask_) {
            const Name& seen = names_[slots_[slot] - 1];
            if (same_name(std::string_view(seen.data, seen.size), name)) {
                return false;
            }
        }
        names_[count_] = Name{name.data(), name.size()};
        slots_[slot] = static_cast<std::uint8_t>(++count_);
        return true;
    }

  private:
    struct Name {  // trivial, so the array is left uninitialised
        const char* data;
        std::size_t size;
    };
    std::array<Name, kMaxMembers> names_;
    std::array<std::uint8_t, 2 * kMaxMembers> slots_;  // 0: empty, else index + 1 into `names_`
    std::size_t mask_;
    std::size_t count_ = 0;
};

/// True when no object inside `value` names a member twice, none is too large for a NameSet and
/// nesting stays within kMaxDepth. Checks what no field reader looks at.
bool well_formed(dom::element value, std::size_t depth) {
    dom::array array;
    if (value.get_array().get(array) == simdjson::SUCCESS) {
        if (depth >= kMaxDepth) {
            return false;
        }
        for (const dom::element item : array) {
            if (!well_formed(item, depth + 1)) {
                return false;
            }
        }
        return true;
    }
    dom::object object;
    if (value.get_object().get(object) == simdjson::SUCCESS) {
        if (depth >= kMaxDepth || object.size() > kMaxMembers) {
            return false;
        }
        NameSet names(object.size());
        for (const dom::key_value_pair member : object) {
            if (!names.insert(member.key, name_hash(member.key)) ||
                !well_formed(member.value, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

// ---- Kinds: each reads one present, non-null member value; false when the reference path must
// decide (the value would fail there, or this path does not cover it). Kinds that take a depth
// read nested objects and check them as `well_formed` would; the others refuse arrays and objects.

// The two text kinds write a `std::optional<std::string>` or an `OptionalText`.
constexpr auto text = [](dom::element value, auto& out) {
    std::string_view view;
    if (value.get_string().get(view) != simdjson::SUCCESS) {
        return false;
    }
    out = view;
    return true;
};

/// Strings and integers; reals (whose rendering needs care), booleans, arrays and objects are
/// left to the reference path.
constexpr auto text_or_integer = [](dom::element value, auto& out) {
    switch (value.type()) {
        case element_type::STRING:
            return text(value, out);
        case element_type::INT64:
            out = std::to_string(value.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = std::to_string(value.get_uint64().value_unsafe());
            return true;
        default:
            return false;
    }
};

bool number(dom::element value, double& out) {
    switch (value.type()) {
        case element_type::INT64:
            out = static_cast<double>(value.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = static_cast<double>(value.get_uint64().value_unsafe());
            return true;
        case element_type::DOUBLE:
            out = value.get_double().value_unsafe();
            return true;
        default:
            return false;
    }
}

bool strict_real(dom::element value, std::optional<double>& out) {
    double real = 0;
    if (!number(value, real)) {
        return false;
    }
    out = real;
    return true;
}

/// Any number; text and truth values leave the member absent.
bool lenient_real(dom::element value, std::optional<double>& out) {
    if (value.is_array() || value.is_object()) {
        return false;
    }
    double real = 0;
    if (number(value, real)) {
        out = real;
    }
    return true;
}

/// The parser gives INT64 to every integer within the signed 64-bit range.
bool int64(dom::element value, std::optional<std::int64_t>& out) {
    if (value.type() != element_type::INT64) {
        return false;
    }
    out = value.get_int64().value_unsafe();
    return true;
}

bool int32(dom::element value, std::optional<std::int32_t>& out) {
    if (value.type() != element_type::INT64) {
        return false;
    }
    const std::int64_t number = value.get_int64().value_unsafe();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    out = static_cast<std::int32_t>(number);
    return true;
}

bool boolean(dom::element value, std::optional<bool>& out) {
    if (value.type() != element_type::BOOL) {
        return false;
    }
    out = value.get_bool().value_unsafe();
    return true;
}

bool text_map(dom::element value, std::size_t depth,
              std::optional<std::map<std::string, std::string>>& out) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS || depth >= kMaxDepth) {
        return false;
    }
    std::map<std::string, std::string> entries;
    for (const dom::key_value_pair member : object) {
        std::string_view entry;
        if (member.value.get_string().get(entry) != simdjson::SUCCESS ||
            !entries.emplace(member.key, entry).second) {
            return false;
        }
    }
    out = std::move(entries);
    return true;
}

/// A raw member keeps the reference path's compact text (sorted keys); present, it goes there.
bool raw(dom::element /*value*/, std::optional<RawJson>& /*out*/) {
    return false;
}

// ---- Field tables: one pass over an object's members, each name looked up once -----------------

template <typename Record>
struct Field {
    std::string_view name;
    bool (*read)(dom::element value, std::size_t depth, Record& record);
};

template <typename>
struct MemberOf;
template <typename Record, typename T>
struct MemberOf<T Record::*> {
    using type = Record;
};

/// The field named `name`, read into member `Member` by kind `Kind`.
template <auto Member, auto Kind>
constexpr auto field(std::string_view name) {
    using Record = typename MemberOf<decltype(Member)>::type;
    return Field<Record>{
        name, [](dom::element value, std::size_t depth, Record& record) {
            if constexpr (std::is_invocable_v<decltype(Kind), dom::element, std::size_t,
                                              decltype(record.*Member)>) {
                return Kind(value, depth, record.*Member);
            } else {
                return Kind(value, record.*Member);
            }
        }};
}

/// The fields of one record type, found by name through an open-addressing table.
template <typename Record, std::size_t N>
class Fields {
  public:
    explicit Fields(const std::array<Field<Record>, N>& fields) : fields_(fields) {
        static_assert(2 * N <= kSlots);
        for (std::size_t index = 0; index < N; ++index) {
            std::size_t slot = name_hash(fields_[index].name) & (kSlots - 1);
            while (slots_[slot] != 0) {
                slot = (slot + 1) & (kSlots - 1);
            }
            slots_[slot] = static_cast<std::uint8_t>(index + 1);
        }
    }

    const Field<Record>* find(std::string_view name, std::uint64_t hash) const {
        for (std::size_t slot = hash & (kSlots - 1); slots_[slot] != 0;
             slot = (slot + 1) & (kSlots - 1)) {
            const Field<Record>& candidate = fields_[slots_[slot] - 1];
            if (same_name(candidate.name, name)) {
                return &candidate;
            }
        }
        return nullptr;
    }

  private:
    static constexpr std::size_t kSlots = 64;
    std::array<Field<Record>, N> fields_;
    std::array<std::uint8_t, kSlots> slots_{};  // 0: empty, else index + 1 into `fields_`
};

/// Reads one object at `depth` into `record`, as `json_kinds::Reader` does: absent and null leave
/// a field absent; members without a field are not read but checked as `well_formed` would.
template <typename Record, std::size_t N>
bool read_object(dom::element value, std::size_t depth, const Fields<Record, N>& fields,
                 Record& record) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS || depth >= kMaxDepth ||
        object.size() > kMaxMembers) {
        return false;
    }
    NameSet names(object.size());
    for (const dom::key_value_pair member : object) {
        const std::uint64_t hash = name_hash(member.key);
        if (!names.insert(member.key, hash)) {
            return false;
        }
        const Field<Record>* known = fields.find(member.key, hash);
        const bool ok = known == nullptr         ? well_formed(member.value, depth + 1)
                        : member.value.is_null() ? true
                                                 : known->read(member.value, depth + 1, record);
        if (!ok) {
            return false;
        }
    }
    return true;
}

/// An array at `depth` of objects, each read through `fields` and handed to `keep` with `out`;
/// an element in array form goes to the reference path.
template <typename Record, std::size_t N, typename Out, typename Keep>
bool read_list(dom::element value, std::size_t depth, const Fields<Record, N>& fields,
               std::vector<Out>& out, Keep keep) {
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS || depth >= kMaxDepth) {
        return false;
    }
    out.reserve(array.size());
    for (const dom::element item : array) {
        Record record;
        if (!read_object(item, depth + 1, fields, record)) {
            return false;
        }
        keep(std::move(record), out);
    }
    return true;
}

/// `read_list` keeping every record as it was read.
template <typename Record, std::size_t N>
bool read_list(dom::element value, std::size_t depth, const Fields<Record, N>& fields,
               std::vector<Record>& out) {
    return read_list(value, depth, fields, out, [](Record&& record, std::vector<Record>& records) {
        records.push_back(std::move(record));
    });
}

// ---- Records -----------------------------------------------------------------------------------

const Fields<OrderLeg, 8>& order_leg_fields() {
    static const Fields<OrderLeg, 8> fields({
        field<&OrderLeg::instrument, text>("instrument"),
        field<&OrderLeg::positionEffect, text>("positionEffect"),
        field<&OrderLeg::price, lenient_real>("price"),
        field<&OrderLeg::legRatio, lenient_real>("legRatio"),
        field<&OrderLeg::quantity, lenient_real>("quantity"),
        field<&OrderLeg::filledQuantity, lenient_real>("filledQuantity"),
        field<&OrderLeg::remainingQuantity, lenient_real>("remainingQuantity"),
        field<&OrderLeg::averagePrice, lenient_real>("averagePrice"),
    });
    return fields;
}

bool legs(dom::element value, std::size_t depth, std::optional<std::vector<OrderLeg>>& out) {
    std::vector<OrderLeg> items;
    if (!read_list(value, depth, order_leg_fields(), items)) {
        return false;
    }
    out = std::move(items);
    return true;
}

const Fields<Order, 27>& order_fields() {
    static const Fields<Order, 27> fields({
        field<&Order::account, text>("account"),
        field<&Order::orderId, text_or_integer>("orderId"),
        field<&Order::orderCode, text>("orderCode"),
        field<&Order::version, int64>("version"),
        field<&Order::clientOrderId, text>("clientOrderId"),
        field<&Order::actionCode, text>("actionCode"),
        field<&Order::legCount, int64>("legCount"),
        field<&Order::type, text>("type"),
        field<&Order::instrument, text>("instrument"),
        field<&Order::status, text>("status"),
        field<&Order::finalStatus, boolean>("finalStatus"),
        field<&Order::side, text>("side"),
        field<&Order::tif, text>("tif"),
        field<&Order::legs, legs>("legs"),
        field<&Order::issueTime, text>("issueTime"),
        field<&Order::transactionTime, text>("transactionTime"),
        field<&Order::orderChainId, text_or_integer>("orderChainId"),
        field<&Order::quantity, lenient_real>("quantity"),
        field<&Order::limitPrice, lenient_real>("limitPrice"),
        field<&Order::averagePrice, lenient_real>("averagePrice"),
        field<&Order::filledQuantity, lenient_real>("filledQuantity"),
        field<&Order::remainingQuantity, lenient_real>("remainingQuantity"),
        field<&Order::timeInForce, text>("timeInForce"),
        field<&Order::instruments, raw>("instruments"),
        field<&Order::createdTime, int64>("createdTime"),
        field<&Order::modifiedTime, int64>("modifiedTime"),
        field<&Order::lastFillTime, int64>("lastFillTime"),
    });
    return fields;
}

bool position_key(dom::element value, std::size_t depth, std::optional<PositionKey>& out) {
    static const Fields<PositionKey, 2> fields({
        field<&PositionKey::instrumentId, text_or_integer>("instrumentId"),
        field<&PositionKey::positionCode, text>("positionCode"),
    });
    PositionKey key;
    if (!read_object(value, depth, fields, key)) {
        return false;
    }
    out = std::move(key);
    return true;
}

const Fields<Position, 14>& position_fields() {
    static const Fields<Position, 14> fields({
        field<&Position::uid, text>("uid"),
        field<&Position::accountId, text>("accountId"),
        field<&Position::positionKey, position_key>("positionKey"),
        field<&Position::quantity, strict_real>("quantity"),
        field<&Position::cost, strict_real>("cost"),
        field<&Position::costBasis, strict_real>("costBasis"),
        field<&Position::openCost, strict_real>("openCost"),
        field<&Position::marginRate, strict_real>("marginRate"),
        field<&Position::time, int64>("time"),
        field<&Position::modifiedTime, int64>("modifiedTime"),
        field<&Position::userLogin, text>("userLogin"),
        field<&Position::takeProfit, raw>("takeProfit"),
        field<&Position::stopLoss, raw>("stopLoss"),
        field<&Position::symbol, text>("symbol"),
    });
    return fields;
}

const Fields<Instrument, 17>& instrument_fields() {
    static const Fields<Instrument, 17> fields({
        field<&Instrument::id, text_or_integer>("id"),
        field<&Instrument::symbol, text>("symbol"),
        field<&Instrument::description, text>("description"),
        field<&Instrument::type, text>("type"),
        field<&Instrument::subtype, text>("subtype"),
        field<&Instrument::currency, text>("currency"),
        field<&Instrument::currencyPrecision, int32>("currencyPrecision"),
        field<&Instrument::precision, int32>("precision"),
        field<&Instrument::pipsSize, strict_real>("pipsSize"),
        field<&Instrument::quantityIncrement, strict_real>("quantityIncrement"),
        field<&Instrument::quantityPrecision, int32>("quantityPrecision"),
        field<&Instrument::priceIncrement, strict_real>("priceIncrement"),
        field<&Instrument::lotSize, strict_real>("lotSize"),
        field<&Instrument::multiplier, strict_real>("multiplier"),
        field<&Instrument::open, boolean>("open"),
        field<&Instrument::tradingHours, text>("tradingHours"),
        field<&Instrument::additionalFields, text_map>("additionalFields"),
    });
    return fields;
}

bool account_metrics(dom::element value, std::size_t depth, std::optional<AccountMetrics>& out) {
    static const Fields<AccountMetrics, 12> fields({
        field<&AccountMetrics::availableFunds, strict_real>("availableFunds"),
        field<&AccountMetrics::openPl, strict_real>("openPl"),
        field<&AccountMetrics::equity, strict_real>("equity"),
        field<&AccountMetrics::initialMargin, strict_real>("initialMargin"),
        field<&AccountMetrics::maintenanceMargin, strict_real>("maintenanceMargin"),
        field<&AccountMetrics::netLiquidation, strict_real>("netLiquidation"),
        field<&AccountMetrics::cashWithoutLoan, strict_real>("cashWithoutLoan"),
        field<&AccountMetrics::stockBuyingPower, strict_real>("stockBuyingPower"),
        field<&AccountMetrics::settledFunds, strict_real>("settledFunds"),
        field<&AccountMetrics::dayClosedPl, strict_real>("dayClosedPl"),
        field<&AccountMetrics::dayNetPl, strict_real>("dayNetPl"),
        field<&AccountMetrics::dayOpenPl, strict_real>("dayOpenPl"),
    });
    AccountMetrics metrics;
    if (!read_object(value, depth, fields, metrics)) {
        return false;
    }
    out = std::move(metrics);
    return true;
}

/// An ACCOUNT_METRICS body: the metrics under "allMetrics".
struct MetricsBody {
    std::optional<AccountMetrics> allMetrics;
};

const Fields<MetricsBody, 1>& metrics_body_fields() {
    static const Fields<MetricsBody, 1> fields({
        field<&MetricsBody::allMetrics, account_metrics>("allMetrics"),
    });
    return fields;
}

const Fields<QuoteWire, 5>& quote_fields() {
    static const Fields<QuoteWire, 5> fields({
        field<&QuoteWire::symbol, text>("symbol"),
        field<&QuoteWire::bid, strict_real>("bid"),
        field<&QuoteWire::ask, strict_real>("ask"),
        field<&QuoteWire::markPrice, strict_real>("markPrice"),
        field<&QuoteWire::date, int64>("date"),
    });
    return fields;
}

// ---- Messages ----------------------------------------------------------------------------------

/// The envelope's members; `body` and `accountId` are read once the type is known.
struct Envelope {
    std::string_view type;
    std::optional<dom::element> body;
    std::optional<dom::element> accountId;
};

/// Reads the root object at depth 0; false when it is not an object with a text "type".
bool read_envelope(dom::element root, Envelope& envelope) {
    dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS || object.size() > kMaxMembers) {
        return false;
    }
    NameSet names(object.size());
    bool typed = false;
    for (const dom::key_value_pair member : object) {
        if (!names.insert(member.key, name_hash(member.key))) {
            return false;
        }
        if (member.key == "type") {
            typed = member.value.get_string().get(envelope.type) == simdjson::SUCCESS;
        } else if (member.key == "body") {
            envelope.body = member.value;
        } else if (member.key == "accountId") {
            envelope.accountId = member.value;
        } else if (!well_formed(member.value, 1)) {
            return false;
        }
    }
    return typed;
}

/// The envelope's accountId as `value_to_string` renders it, for absent, null, text and integers.
bool account_text(const std::optional<dom::element>& value, std::string& out) {
    if (!value || value->is_null()) {
        return true;
    }
    std::optional<std::string> rendered;
    if (!text_or_integer(*value, rendered)) {
        return false;
    }
    out = std::move(*rendered);
    return true;
}

std::optional<DxTradeMessage> quote_message(dom::element body) {
    message::Quote quote;
    if (!read_list(body, 1, quote_fields(), quote.quotes, keep_quote)) {
        return std::nullopt;
    }
    return quote;
}

std::optional<DxTradeMessage> instruments_message(dom::element body) {
    message::Instruments instruments;
    if (!read_list(body, 1, instrument_fields(), instruments.instruments)) {
        return std::nullopt;
    }
    return instruments;
}

std::optional<DxTradeMessage> orders_message(dom::element body, std::string account_id) {
    message::Orders orders;
    if (!read_list(body, 1, order_fields(), orders.orders)) {
        return std::nullopt;
    }
    for (Order& order : orders.orders) {
        complete_order(order, account_id);
    }
    orders.accountId = std::move(account_id);
    return orders;
}

std::optional<DxTradeMessage> positions_message(dom::element body, std::string account_id) {
    message::Positions positions;
    if (!read_list(body, 1, position_fields(), positions.positions)) {
        return std::nullopt;
    }
    positions.accountId = std::move(account_id);
    return positions;
}

std::optional<DxTradeMessage> account_metrics_message(dom::element body, std::string account_id) {
    MetricsBody metrics_body;
    if (!read_object(body, 1, metrics_body_fields(), metrics_body) || !metrics_body.allMetrics) {
        return std::nullopt;
    }
    message::AccountMetrics metrics;
    metrics.metrics = std::move(*metrics_body.allMetrics);
    metrics.accountId = std::move(account_id);
    return metrics;
}

std::optional<DxTradeMessage> decode_document(dom::element root) {
    Envelope envelope;
    std::string account_id;
    if (!read_envelope(root, envelope) || !envelope.body ||
        !account_text(envelope.accountId, account_id)) {
        return std::nullopt;
    }
    const dom::element body = *envelope.body;
    if (envelope.type == "QUOTE") {
        return quote_message(body);
    }
    if (envelope.type == "INSTRUMENTS") {
        return instruments_message(body);
    }
    if (envelope.type == "ORDERS") {
        return orders_message(body, std::move(account_id));
    }
    if (envelope.type == "POSITIONS") {
        return positions_message(body, std::move(account_id));
    }
    if (envelope.type == "ACCOUNT_METRICS") {
        return account_metrics_message(body, std::move(account_id));
    }
    return std::nullopt;
}

/// One parser and padded copy of the text per thread; the parser's buffers are reused.
struct Scratch {
    dom::parser parser;
    std::vector<char> padded;

    /// Releases the parser's and the buffer's memory where it exceeds `limit` bytes.
    void release(std::size_t limit) {
        if (parser.capacity() > limit) {
            parser = dom::parser();
        }
        if (padded.capacity() > limit) {
            padded = std::vector<char>();
        }
    }
};

}  // namespace

std::optional<DxTradeMessage> fast_decode(std::string_view json_text) {
    thread_local Scratch scratch;
    try {
        scratch.padded.resize(json_text.size() + simdjson::SIMDJSON_PADDING);
        if (!json_text.empty()) {
            std::memcpy(scratch.padded.data(), json_text.data(), json_text.size());
        }
        dom::element root;
        const bool parsed =
            scratch.parser.parse(scratch.padded.data(), json_text.size(), false).get(root) ==
            simdjson::SUCCESS;
        // Built in place: assigning a decoded message would build and move a second one.
        std::optional<DxTradeMessage> message =
            parsed ? decode_document(root) : std::optional<DxTradeMessage>();
        scratch.release(kRetainedCapacity);
        return message;
    } catch (const std::bad_alloc&) {
        scratch.release(0);
        return std::nullopt;
    }
}

}  // namespace quenda::dxtrade
