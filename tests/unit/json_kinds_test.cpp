/*
 * Exercises JSON decoding from raw text up to typed records. Input goes through parse into a json
 * value, a kind (a callable returning either a decoded value or a Failure) is applied to it, and
 * outcome flattens both results to one string so that a table can hold successes and errors side
 * by side. The record tests combine the same kinds through Reader, where a failure picks up a path
 * such as `legs[1].name` on its way out. The remaining tests call parse directly for duplicates,
 * bad text and depth, then check how a Failure turns into an Error.
 */
#include "json_kinds.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenda::json_kinds {
namespace {

using nlohmann::json;

// Only for text that parse accepts: value() throws on a failed parse, so a typo in a test document
// ends the test instead of passing for a decoding error. Tests of parse failures call parse
// themselves.
json doc(std::string_view text) {
    return parse(text).value();
}

/// The kind's result as text: the value, or "error: " and the failure text.
template <typename Kind>
std::string outcome(Kind kind, std::string_view member) {
    auto decoded = kind(doc(member));
    if (!decoded) {
        return "error: " + decoded.error().text();
    }
    // The branch is picked at compile time, since std::to_string would not compile for strings or
    // json. Bool and double need their own branches ahead of the last one, because std::to_string
    // accepts them too and would give "1" for true and "1.250000" for 1.25.
    if constexpr (std::is_same_v<std::decay_t<decltype(*decoded)>, std::string>) {
        return *decoded;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*decoded)>, json>) {
        return decoded->dump();
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*decoded)>, std::optional<double>>) {
        // The first dereference opens the decoded result, the second the optional inside it.
        // "absent" is therefore a successful decode without a value, not an error.
        return decoded->has_value() ? format_real(**decoded) : "absent";
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*decoded)>, double>) {
        return format_real(*decoded);
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*decoded)>, bool>) {
        return *decoded ? "true" : "false";
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*decoded)>, RawJson>) {
        return decoded->text.str();
    } else {
        return std::to_string(*decoded);
    }
}

// `expected` has the "error: " prefix only in tables that go through outcome; the Reader and parse
// tests compare the bare failure text.
struct KindCase {
    std::string_view input;
    std::string expected;
};

// No other JSON type is converted to a string. Null is an error too when the kind is applied
// directly, whereas a null member read through Reader just stays empty.
TEST(JsonKinds, Text) {
    const std::vector<KindCase> cases = {
        {R"("abc")", "abc"},
        {R"("")", ""},
        {"5", "error: invalid type: integer `5`, expected a string"},
        {"1.5", "error: invalid type: floating point `1.5`, expected a string"},
        {"true", "error: invalid type: boolean `true`, expected a string"},
        {"[1]", "error: invalid type: sequence, expected a string"},
        {"{}", "error: invalid type: map, expected a string"},
        {"null", "error: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(text, c.input), c.expected) << c.input;
    }
}

// Scalars become the text of their value, not of their spelling: 1e21 comes out as "1e+21", while
// 2.0 keeps its point and stays apart from 2. Arrays and objects become compact JSON, so the space
// in `[1, "a"]` is gone.
TEST(JsonKinds, TextOrNumber) {
    const std::vector<KindCase> cases = {
        {"12345", "12345"},
        {R"("12345")", "12345"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"0.1", "0.1"},
        {"1e21", "1e+21"},
        {"true", "true"},
        {"false", "false"},
        {R"([1, "a"])", R"([1,"a"])"},
        {R"({"k": {"x": null}})", R"({"k":{"x":null}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(text_or_number, c.input), c.expected) << c.input;
    }
}

TEST(JsonKinds, Reals) {
    // The lenient kind never reports these wrong types: a string gives "absent" even when it holds
    // digits, as "1.5" does. Integers are accepted and print as reals, 3 as "3.0".
    const std::vector<KindCase> lenient = {
        {"1.25", "1.25"},      {"3", "3.0"},       {"-0.5", "-0.5"},  {"\"NaN\"", "absent"},
        {"\"1.5\"", "absent"}, {"true", "absent"}, {"[1]", "absent"}, {"{}", "absent"},
    };
    for (const auto& c : lenient) {
        EXPECT_EQ(outcome(lenient_real, c.input), c.expected) << c.input;
    }
    // Here the same mismatches are errors. The large integer is 2^64 - 1, which a double cannot
    // hold exactly, so it rounds up to 2^64 and prints with a final 6 instead of 5.
    const std::vector<KindCase> strict = {
        {"1.25", "1.25"},
        {"-3", "-3.0"},
        {"18446744073709551615", "18446744073709551616.0"},
        {"\"NaN\"", "error: invalid type: string \"NaN\", expected f64"},
        {"false", "error: invalid type: boolean `false`, expected f64"},
        {"{}", "error: invalid type: map, expected f64"},
    };
    for (const auto& c : strict) {
        EXPECT_EQ(outcome(strict_real, c.input), c.expected) << c.input;
    }
}

TEST(JsonKinds, Integers) {
    // Two messages separate two causes. An integer that parsed but does not fit is an "invalid
    // value", as with 9223372036854775808, one above the int64 maximum. A number that parsed as
    // floating point is an "invalid type", even if it is whole: 2.0 and 1e3 by their spelling,
    // 18446744073709551616 because it no longer fits 64 unsigned bits.
    const std::vector<KindCase> wide = {
        {"0", "0"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"18446744073709551615",
         "error: invalid value: integer `18446744073709551615`, expected i64"},
        {"18446744073709551616",
         "error: invalid type: floating point `18446744073709551616.0`, expected i64"},
        {"2.0", "error: invalid type: floating point `2.0`, expected i64"},
        {"1e3", "error: invalid type: floating point `1000.0`, expected i64"},
        {"0.5", "error: invalid type: floating point `0.5`, expected i64"},
        {"\"5\"", "error: invalid type: string \"5\", expected i64"},
    };
    for (const auto& c : wide) {
        EXPECT_EQ(outcome(int64, c.input), c.expected) << c.input;
    }
    // Both ends of the 32-bit range and the first integer beyond each, which still fits int64 and
    // so must be caught by the narrower check.
    const std::vector<KindCase> narrow = {
        {"-2147483648", "-2147483648"},
        {"2147483647", "2147483647"},
        {"2147483648", "error: invalid value: integer `2147483648`, expected i32"},
        {"-2147483649", "error: invalid value: integer `-2147483649`, expected i32"},
        {"3.5", "error: invalid type: floating point `3.5`, expected i32"},
    };
    for (const auto& c : narrow) {
        EXPECT_EQ(outcome(int32, c.input), c.expected) << c.input;
    }
}

TEST(JsonKinds, BooleanRawAndTextMap) {
    EXPECT_EQ(outcome(boolean, "true"), "true");
    EXPECT_EQ(outcome(boolean, "1"), "error: invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(outcome(boolean, "\"true\""),
              "error: invalid type: string \"true\", expected a boolean");

    EXPECT_EQ(outcome(raw, R"({"a": [1, 2.5, "x"]})"), R"({"a":[1,2.5,"x"]})");

    const auto map = text_map(doc(R"({"x": "1", "y": ""})"));
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"x", "1"}, {"y", ""}}));
    // One bad entry fails the whole map, and its key becomes the path. When the value itself is
    // not a map, as in the last check, there is no path and the " at" part is left out.
    EXPECT_EQ(text_map(doc(R"({"x": "1", "y": 2})")).error().text(),
              "invalid type: integer `2`, expected a string at `y`");
    EXPECT_EQ(text_map(doc(R"({"x": null})")).error().text(),
              "invalid type: null, expected a string at `x`");
    EXPECT_EQ(text_map(doc(R"(["x"])")).error().text(), "invalid type: sequence, expected a map");
}

TEST(JsonKinds, UnexpectedStringsAreEscaped) {
    // The expected text is a raw literal, so it holds a backslash before the quote and a backslash
    // followed by n, not a real line break. A message thus stays on one line whatever the input
    // string contains.
    EXPECT_EQ(invalid_type(json("a\"b\n"), "f64"),
              R"(invalid type: string "a\"b\n", expected f64)");
}

TEST(JsonKinds, FormatRealIsShortestAndKeepsPointZero) {
    // The digits are the fewest that read back as the same double. 0.1 needs one, but
    // 0.30000000000000004 is a different double from 0.3 and needs all seventeen.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {1e21, "1e+21"},
        {1.5e-7, "1.5e-07"},
        {123456.789, "123456.789"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(format_real(value), expected);
        // NaN is unequal to itself, so its row could not pass this comparison. The sign of -0.0 is
        // covered only by the text check above, because -0.0 == 0.0 holds.
        if (std::isfinite(value)) {
            EXPECT_EQ(std::stod(format_real(value)), value) << expected;
        }
    }
}

// A record decoder built the way the header describes, with nesting.
struct Leg {
    // An empty optional stands for a missing member and for a null one alike; the decoded record
    // does not tell them apart.
    std::optional<double> price;
    std::optional<std::string> name;
    bool operator==(const Leg&) const = default;
};
struct Parent {
    std::optional<std::string> id;
    std::optional<std::int64_t> count;
    std::optional<Leg> first;
    std::optional<std::vector<Leg>> legs;
    bool operator==(const Parent&) const = default;
};

// Usable as a kind itself, which is how read_parent nests it. A failed read does not return early:
// Reader remembers the failure and finish hands back either the record or that failure, so the
// result must go through finish. The name given to Reader appears in messages as "expected struct
// Leg".
Decoded<Leg> read_leg(const json& value) {
    Reader in(value, "Leg");
    Leg leg;
    in.read("price", leg.price, strict_real);
    in.read("name", leg.name, text);
    return in.finish(std::move(leg));
}

Decoded<Parent> read_parent(const json& value) {
    Reader in(value, "Parent");
    Parent parent;
    in.read("id", parent.id, text_or_number);
    in.read("count", parent.count, int64);
    in.read("first", parent.first, read_leg);
    // list_of_objects turns a decoder for one element into a kind for an array of them and adds
    // the element's index to the path of a failure.
    in.read("legs", parent.legs, list_of_objects(read_leg));
    return in.finish(std::move(parent));
}

TEST(JsonKinds, ReaderDecodesListedMembersAndTreatsNullAsAbsent) {
    // The number 7 becomes the string "7" through text_or_number, `other` is not read by
    // read_parent and is ignored, and the second leg, whose only member is null, equals an empty
    // Leg.
    const auto parent = read_parent(doc(
        R"({"id": 7, "count": null, "other": [1], "first": {"price": 2},
            "legs": [{"name": "a"}, {"price": null}]})"));
    ASSERT_TRUE(parent) << parent.error().text();
    EXPECT_EQ(*parent, (Parent{"7", std::nullopt, Leg{2.0, std::nullopt},
                               std::vector<Leg>{Leg{std::nullopt, "a"}, Leg{}}}));
    EXPECT_EQ(read_parent(doc("{}")).value(), Parent{});
}

TEST(JsonKinds, ReaderFailuresNameTheMember) {
    // Each level puts its own step in front of the path: for `legs[1].name`, read_leg reports
    // `name`, the list adds `[1]` and the outer Reader adds `legs`. Null is accepted as a member
    // but not as a list element, so `[{}, null]` fails at index 1.
    const std::vector<KindCase> cases = {
        {R"({"count": 1.5})", "invalid type: floating point `1.5`, expected i64 at `count`"},
        {R"({"first": 3})", "invalid type: integer `3`, expected struct Leg at `first`"},
        {R"({"first": {"price": "x"}})",
         "invalid type: string \"x\", expected f64 at `first.price`"},
        {R"({"legs": {}})", "invalid type: map, expected a sequence at `legs`"},
        {R"({"legs": [{}, null]})", "invalid type: null, expected struct Leg at `legs[1]`"},
        {R"({"legs": [{}, {"name": 1}]})",
         "invalid type: integer `1`, expected a string at `legs[1].name`"},
        {"[]", "invalid type: sequence, expected struct Parent"},
    };
    for (const auto& c : cases) {
        const auto parent = read_parent(doc(c.input));
        ASSERT_FALSE(parent) << c.input;
        EXPECT_EQ(parent.error().text(), c.expected) << c.input;
    }
    // With a list at the root the path starts with the index, and no dot comes before it.
    const auto list = list_of_objects(read_parent)(doc(R"([{}, {"legs": [{"price": true}]}])"));
    EXPECT_EQ(list.error().text(),
              "invalid type: boolean `true`, expected f64 at `[1].legs[0].price`");
}

TEST(JsonKinds, ReaderKeepsTheFirstFailure) {
    const json pair = doc(R"({"a": 1, "b": 2})");
    Reader in(pair, "Pair");
    std::optional<std::string> a, b;
    in.read("a", a, text);
    // text_or_number would turn 2 into "2", so an empty `b` can only mean that the read was
    // skipped.
    in.read("b", b, text_or_number);
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(b, std::nullopt);  // nothing is read after a failure
    // An explicit failure does not replace the earlier one either; finish below still reports `a`,
    // and the 0 passed to it is dropped.
    in.fail("", Failure{missing_field("c"), {}});
    EXPECT_EQ(in.finish(0).error().text(), "invalid type: integer `1`, expected a string at `a`");
}

TEST(JsonKinds, ParseRejectsDuplicatesAtAnyDepth) {
    // The path leads to the object that holds the repeated key, not to the key, so a duplicate in
    // the root object has no path. Repeating the same value counts as well, as does a second value
    // of null.
    const std::vector<KindCase> cases = {
        {R"({"orderId": 1, "orderId": 2})", "duplicate field `orderId`"},
        {R"([{}, {"a": 1, "b": {"x": 1, "x": 1}}])", "duplicate field `x` at `[1].b`"},
        {R"({"legs": [[], {"k": [0, {"q": 1, "q": null}]}]})",
         "duplicate field `q` at `legs[1].k[1]`"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.input);
        ASSERT_FALSE(parsed) << c.input;
        EXPECT_EQ(parsed.error().text(), c.expected) << c.input;
    }
    // Equal keys in different objects are no duplicates.
    EXPECT_EQ(parse(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})").value(),
              json::parse(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})"));
}

TEST(JsonKinds, ParseBuildsTheSameDomAsNlohmann) {
    const std::string_view text =
        R"( {"s": "x\u00e9", "i": -3, "u": 18446744073709551615, "f": 1.5e3, "b": [true, false,
            null, [], {}], "o": {"n": {"m": [1, [2, [3]]]}}} )";
    const json parsed = parse(text).value();
    EXPECT_EQ(parsed, json::parse(text));
    // nlohmann compares numbers by value across its integer and floating types, so the equality
    // above would not notice 1.5e3 stored as an integer. The integer kinds depend on the stored
    // type, hence these separate checks.
    EXPECT_TRUE(parsed["u"].is_number_unsigned());
    EXPECT_TRUE(parsed["f"].is_number_float());
    EXPECT_EQ(parse("7").value(), json(7));
}

TEST(JsonKinds, ParseFailsOnBadTextAndDeepNesting) {
    // Besides broken syntax, the list has text after a complete value, a number too large for a
    // double, and a byte that cannot occur in UTF-8.
    for (const std::string_view bad :
         {"", "{", "{\"a\":1,}", "[1] 2", "nul", "1e400", "\"\xff\"", "{\"a\" 1}"}) {
        const auto parsed = parse(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_FALSE(parsed.error().what.empty());
        // nlohmann's own messages begin with a bracketed exception tag, which must not reach the
        // failure text.
        EXPECT_NE(parsed.error().what.front(), '[') << parsed.error().what;
    }
    // The limit is inclusive: kMaxDepth nested arrays parse, one more fails.
    EXPECT_TRUE(parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
    const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
    EXPECT_EQ(parse(deep).error().text(), "recursion limit exceeded");
}

TEST(JsonKinds, NestingWithinCountsBracketsOutsideStrings) {
    const std::string at_limit = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    const std::string past_limit = "[" + at_limit + "]";
    struct Case {
        std::string text;
        bool within;
    };
    // Both bracket kinds share one count: in the mixed row, one array, one object and kMaxDepth -
    // 1 further arrays add up to kMaxDepth + 1. Only depth is judged, so unclosed or otherwise
    // invalid text may still be within the limit.
    const Case cases[] = {
        {"", true},
        {"1", true},
        {at_limit, true},
        {past_limit, false},
        {std::string(kMaxDepth, '{') + "x", true},
        {std::string(kMaxDepth + 1, '{'), false},
        {"[{\"a\":" + std::string(kMaxDepth - 1, '[') + "}]", false},
        // Brackets inside strings, escaped quotes included, are text.
        {"[\"" + std::string(1000, '[') + "\"]", true},
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
        // Closing brackets never go below zero, so they cannot hide later opening ones.
        {std::string(1000, ']') + past_limit, false},
        // The attack: 100,000 levels in 200 KB.
        {std::string(100'000, '[') + std::string(100'000, ']'), false},
    };
    for (const auto& [text, within] : cases) {
        EXPECT_EQ(nesting_within(text, kMaxDepth), within) << text.substr(0, 40);
    }
}

TEST(JsonKinds, ToResultWrapsTheFailureAsJsonError) {
    // The path moves into the message as " at `a.b`"; a success keeps its value.
    EXPECT_EQ(to_result(Decoded<int>(tl::unexpected(Failure{"bad", "a.b"}))).error(),
              Error::json("bad at `a.b`"));
    EXPECT_EQ(to_result(Decoded<int>(4)).value(), 4);
}

}  // namespace
}  // namespace quenda::json_kinds
