/*
 * Pins the text that debug_form gives for numbers, strings, optionals, lists and maps. Tables pair
 * each input with its exact output, and the last test combines the forms, since containers format
 * their elements by the same rules.
 */
#include "debug_form.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace quenda {
namespace {

TEST(DebugForm, RealsFollowTheShortestRoundTripLayout) {
    // The values sit on both sides of the switch to exponents: 0.0001 stays decimal and 0.00001
    // becomes 1e-5, while 9999999999999998.0 stays decimal and 1e16 does not. Decimal results keep
    // a fraction, so 1.0 never looks like an integer.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1234.5, "1234.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {0.3 - 0.1, "0.19999999999999998"},
        {100000.0, "100000.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-5"},
        {0.000015, "1.5e-5"},
        {-1e-7, "-1e-7"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_form(c.value), c.expected) << c.expected;
    }
}

TEST(DebugForm, TextsAreQuotedAndEscaped) {
    // The explicit length 3 keeps the leading NUL, which would otherwise end the text at once.
    // Control characters without a short escape appear in lowercase hex, including U+0085 from two
    // bytes. Malformed bytes become U+FFFD, encoded as ef bf bd.
    const struct {
        std::string_view text;
        const char* expected;
    } cases[] = {
        {"EURUSD", R"("EURUSD")"},
        {"", R"("")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
        {std::string_view("\0\x1b\x7f", 3), R"("\0\u{1b}\u{7f}")"},
        {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
        {"\xc2\x85", R"("\u{85}")"},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
        // No lead byte starts with five ones: each byte is malformed on its own.
        {"\xf8\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_form(c.text), c.expected) << c.expected;
    }
}

TEST(DebugForm, OptionalsListsAndMaps) {
    EXPECT_EQ(debug_form(std::optional<std::string>("X")), R"(Some("X"))");
    EXPECT_EQ(debug_form(std::optional<std::string>()), "None");
    EXPECT_EQ(debug_form(std::optional<double>(2.0)), "Some(2.0)");
    EXPECT_EQ(debug_form(std::optional<double>()), "None");
    EXPECT_EQ(debug_form(std::vector<std::string>{}), "[]");
    EXPECT_EQ(debug_form(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
    using Map = std::map<std::string, std::string>;
    // std::map orders by key, so "a" is printed first although "k" was listed first. An empty map
    // inside an optional stays distinct from no map: Some({}) against None.
    EXPECT_EQ(debug_form(std::optional<Map>(Map{{"k", "v"}, {"a", "1"}})),
              R"(Some({"a": "1", "k": "v"}))");
    EXPECT_EQ(debug_form(std::optional<Map>(Map{})), "Some({})");
    EXPECT_EQ(debug_form(std::optional<Map>()), "None");
}

}  // namespace
}  // namespace quenda
