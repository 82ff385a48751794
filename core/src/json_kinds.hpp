#pragma once

// Decoding kinds for the members of JSON wire records, shared by every record decoder.
//
// A record decoder opens a `Reader` on a JSON value and reads each listed member with a kind:
//
//     Decoded<OrderLeg> read_leg(const nlohmann::json& value) {
//         json_kinds::Reader in(value, "OrderLeg");
//         OrderLeg leg;
//         in.read("instrument", leg.instrument, json_kinds::text);
//         in.read("price", leg.price, json_kinds::lenient_real);
//         return in.finish(std::move(leg));
//     }
//
// An absent member and a null member both leave the field absent; members that are not read are
// ignored. The first failure stops the record (all-or-nothing: `finish` then returns the failure,
// never a partly filled record).
//
// Failure texts follow serde_json's wording ("invalid type: string \"x\", expected f64",
// "invalid value: integer `3000000000`, expected i32", "duplicate field `orderId`") and name the
// member that failed as a path: "... at `legs[1].price`".
//
// Duplicate members are rejected by `parse`, while the text is read: a DOM keeps only one of two
// equal keys, so no decoder of a DOM can see them afterwards. Decode only DOMs made by `parse` (a
// DOM made by nlohmann::json::parse has silently dropped duplicates and has no depth limit).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "quenda/error.hpp"
#include "quenda/limits.hpp"
#include "quenda/types.hpp"

namespace quenda::json_kinds {

/// Why and where a decode failed.
struct Failure {
    std::string what;  ///< serde-style text, e.g. "invalid type: null, expected f64"
    std::string path;  ///< member path such as "legs[1].price" or "[3].id"; empty at the root

    /// `what`, followed by " at `path`" when the path is not empty.
    std::string text() const;

    bool operator==(const Failure&) const = default;
};

template <typename T>
using Decoded = tl::expected<T, Failure>;

/// The failure as the library's error (`Error::Json` with `Failure::text`).
template <typename T>
Result<T> to_result(Decoded<T> decoded) {
    if (!decoded) {
        return fail(Error::json(decoded.error().text()));
    }
    return std::move(*decoded);
}

/// Nesting deeper than this many arrays and objects fails `parse` ("recursion limit exceeded").
inline constexpr std::size_t kMaxDepth = limits::kNestingDepth;

/// True when the arrays and objects of JSON `text` nest no deeper than `max_depth` (brackets
/// inside strings do not count). Looks at nesting only, not at syntax, in one pass without
/// recursion, so it may run before any parser that recurses or any code that walks the DOM.
bool nesting_within(std::string_view text, std::size_t max_depth);

/// Parses one JSON text (white space around the value allowed). Fails on a syntax error (the
/// reader's message), on a member name given twice in one object, at any depth ("duplicate field
/// `{}`" with the path of that object), and on nesting deeper than `kMaxDepth`.
Decoded<nlohmann::json> parse(std::string_view text);

/// `failure` seen from one level up: `step` ("name" or "[index]") is put in front of its path.
Failure nest(std::string_view step, Failure failure);

// serde_json's failure texts.

/// The value as serde names an unexpected one: "null", "boolean `true`", "integer `-5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const nlohmann::json& value);
/// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
/// "invalid value: {unexpected}, expected {expected}"
std::string invalid_value(const nlohmann::json& value, std::string_view expected);
/// "duplicate field `{name}`"
std::string duplicate_field(std::string_view name);
/// "missing field `{name}`"
std::string missing_field(std::string_view name);

/// The shortest text that reads back to the same double, integral values keeping ".0"
/// (1 → "1.0", 0.1 → "0.1", 1e21 → "1e+21"); "NaN", "inf" or "-inf" when not finite.
std::string format_real(double value);

// Kinds. Each decodes one present member value; null is a type failure here because `Reader`
// handles null itself (absent). The failure's path is relative to the value.

/// A JSON string.
Decoded<std::string> text(const nlohmann::json& value);
/// A string as is; a number as its decimal text (integers as digits, other numbers by
/// `format_real`); true, false, arrays and objects as their compact JSON text.
Decoded<std::string> text_or_number(const nlohmann::json& value);
/// Any JSON number as a double; every other value gives absent and never fails.
Decoded<std::optional<double>> lenient_real(const nlohmann::json& value);
/// Any JSON number as a double.
Decoded<double> strict_real(const nlohmann::json& value);
/// An integral JSON number (no fraction, no exponent) within the signed 32-bit range.
Decoded<std::int32_t> int32(const nlohmann::json& value);
/// An integral JSON number (no fraction, no exponent) within the signed 64-bit range.
Decoded<std::int64_t> int64(const nlohmann::json& value);
/// true or false.
Decoded<bool> boolean(const nlohmann::json& value);
/// Any value, kept as its compact JSON text.
Decoded<RawJson> raw(const nlohmann::json& value);
/// An object whose member values are all strings.
Decoded<std::map<std::string, std::string>> text_map(const nlohmann::json& value);

// The kind "object" is a record decoder itself: a `Decoded<T>(const nlohmann::json&)` function
// built on `Reader`, which fails on anything but an object.

/// The kind "list of objects": a JSON array whose elements are each decoded by `decode`; the first
/// failing element fails the list, its path starting with "[index]".
template <typename Decode>
auto list_of_objects(Decode decode) {
    using T = typename std::invoke_result_t<Decode, const nlohmann::json&>::value_type;
    return [decode](const nlohmann::json& value) -> Decoded<std::vector<T>> {
        if (!value.is_array()) {
            return tl::unexpected(Failure{invalid_type(value, "a sequence"), {}});
        }
        std::vector<T> items;
        items.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = decode(value[i]);
            if (!item) {
                return tl::unexpected(nest("[" + std::to_string(i) + "]", std::move(item.error())));
            }
            items.push_back(std::move(*item));
        }
        return items;
    };
}

/// Reads the listed members of one JSON object into a record; see the example at the top.
class Reader {
  public:
    /// A value that is not an object fails with "invalid type: ..., expected struct {record}".
    /// The reader keeps a pointer to `value`, which must outlive it.
    Reader(const nlohmann::json& value, std::string_view record);
    Reader(const nlohmann::json&& value, std::string_view record) = delete;

    /// Decodes member `name` with `kind` into `out` unless an earlier read failed. Absent and
    /// null leave `out` absent; a failure is kept with the member's path. `out` is a
    /// `std::optional` or an `OptionalText`.
    template <typename Optional, typename Kind>
    void read(std::string_view name, Optional& out, Kind&& kind) {
        const nlohmann::json* value = find(name);  // nullptr as well after a failure
        if (value == nullptr || value->is_null()) {
            return;
        }
        auto decoded = kind(*value);
        if (!decoded) {
            failure_ = nest(name, std::move(decoded.error()));
            return;
        }
        out = std::move(*decoded);
    }

    /// The member's value, or nullptr when it is absent or an earlier read failed; for members
    /// that no kind covers (a caller then reports its own failure through `fail`).
    const nlohmann::json* find(std::string_view name) const;

    /// Keeps `failure` for member `name` (empty name: the record itself) unless one is kept.
    void fail(std::string_view name, Failure failure);

    bool ok() const { return !failure_; }

    /// `record` when every read succeeded, else the first failure.
    template <typename T>
    Decoded<T> finish(T record) {
        if (failure_) {
            return tl::unexpected(std::move(*failure_));
        }
        return record;
    }

  private:
    const nlohmann::json* object_ = nullptr;
    std::optional<Failure> failure_;
};

}  // namespace quenda::json_kinds
