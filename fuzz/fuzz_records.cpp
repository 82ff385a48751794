// Decodes arbitrary text as every record kind and re-encodes the orders. Besides crashes it checks
// that the duplicate-rejecting parser agrees with nlohmann's own and that an encoded order reads
// back to the same order.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_kinds.hpp"
#include "quenda/types.hpp"
#include "types_json.hpp"

namespace {

using nlohmann::json;

// Aborts rather than uses assert, so a failed check also ends a run built with NDEBUG, and the
// fuzzer keeps the input as a crash.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Parses the text a second time with exceptions switched off, so a syntax error gives a discarded
// value instead of a throw. Two refusals are exempt from the comparison, because the plain parser
// accepts such text: {"a":1,"a":2} is one, and very deep nesting is the other. After any other
// refusal the reference must have failed too.
void check_parse_agrees(std::string_view text, const quenda::Result<json>& parsed) {
    const json reference = json::parse(text, nullptr, false);
    if (parsed) {
        check(!reference.is_discarded() && reference == *parsed);
    } else if (parsed.error().message().rfind("duplicate field", 0) != 0 &&
               parsed.error().message() != "recursion limit exceeded") {
        check(reference.is_discarded());
    }
}

// The comparison clears the instruments and the three times in a copy of the input, so it passes
// only if the reparsed order comes back without them. A new field that does not survive encoding
// has to be cleared here as well.
void check_order_round_trip(const quenda::Order& order) {
    const std::string encoded = quenda::encode_order_pretty(order);
    const auto reparsed = quenda::parse_json(encoded);
    check(reparsed.has_value());
    const auto decoded = quenda::decode_order(*reparsed);
    check(decoded.has_value());
    quenda::Order expected = order;
    expected.instruments.reset();
    expected.createdTime.reset();
    expected.modifiedTime.reset();
    expected.lastFillTime.reset();
    check(*decoded == expected);
    // The comparison above does not cover these times, so they are formatted here just to exercise
    // the formatter; the text is dropped.
    for (const auto& time : {order.createdTime, order.modifiedTime, order.lastFillTime}) {
        if (time) {
            quenda::epoch_ms_to_iso(*time);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = quenda::parse_json(text);
    check_parse_agrees(text, parsed);
    if (!parsed) {
        return 0;
    }
    const json& value = *parsed;
    // The same value is tried as every kind in turn. A decoder that refuses it is a normal
    // outcome, so its result is tested or discarded and not checked.
    if (const auto order = quenda::decode_order(value)) {
        check_order_round_trip(*order);
    }
    if (const auto orders = quenda::decode_orders(value)) {
        for (const auto& order : *orders) {
            check_order_round_trip(order);
        }
    }
    (void)quenda::decode_order_leg(value);
    (void)quenda::decode_position(value);
    (void)quenda::decode_positions(value);
    (void)quenda::decode_position_key(value);
    (void)quenda::decode_instrument(value);
    (void)quenda::decode_instruments(value);
    (void)quenda::decode_account_metrics(value);
    namespace kinds = quenda::json_kinds;
    (void)kinds::text_or_number(value);
    (void)kinds::int32(value);
    (void)kinds::int64(value);
    (void)kinds::text_map(value);
    return 0;
}
