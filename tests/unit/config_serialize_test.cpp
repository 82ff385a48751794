/*
 * Pins the TOML text that serialize_config produces and checks that parse_config turns it back
 * into the same record. Two tests compare the complete text, which fixes key order, quoting and
 * the treatment of absent values. The others go through both functions with values that are hard
 * to write, and one covers a number TOML cannot hold.
 */
#include "config_serialize.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "config_parse.hpp"

namespace quenda {
namespace {

// Fills the optional settings, credentials included, so that a test can see which ones the
// serializer drops. The three hotkeys carry a quantity alone, a quantity with an offset, and
// neither.
Config full_config() {
    Config config;
    config.theme = "dark";
    config.broker = {BrokerType::Ibkr, "https://dx.example", "127.0.0.1:4001", 7, "name", "pw"};
    config.account = {"ACC-1", true};
    config.tui = {250, "/tmp/tui.log"};
    config.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt},
                      {"Alt+1", "limit_sell", 2.5, 0.05},
                      {"Shift+X", "close_position", std::nullopt, std::nullopt}};
    return config;
}

TEST(ConfigSerialize, WritesKeysInFixedOrderWithoutCredentials) {
    const auto text = serialize_config(full_config());
    ASSERT_TRUE(text) << text.error();
    // Absent optionals produce no line at all, and the whole quantity 1.0 keeps its fraction so
    // that it stays a TOML float rather than an integer.
    EXPECT_EQ(*text, R"(theme = 'dark'

[broker]
broker_type = 'ibkr'
base_url = 'https://dx.example'
gateway_address = '127.0.0.1:4001'
client_id = 7

[account]
id = 'ACC-1'
allow_live = true

[tui]
refresh_ms = 250
debug_log = '/tmp/tui.log'

[[hotkeys]]
key = 'Shift+!'
action = 'limit_buy'
quantity = 1.0

[[hotkeys]]
key = 'Alt+1'
action = 'limit_sell'
quantity = 2.5
price_offset = 0.05

[[hotkeys]]
key = 'Shift+X'
action = 'close_position'
)");
}

// In TOML a key after a table header belongs to that table, so the empty list has to come before
// [broker] to remain a root key.
TEST(ConfigSerialize, EmptyHotkeyListIsWrittenAtTheRoot) {
    Config config;
    config.broker.base_url = "u";
    config.hotkeys.clear();
    const auto text = serialize_config(config);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"(hotkeys = []

[broker]
broker_type = 'dxtrade'
base_url = 'u'

[account]
allow_live = false

[tui]
refresh_ms = 100
)");
}

// Takes a plain function pointer, which is enough because lambdas without captures convert to one.
// The base URL is set first, so a change may still override it.
Config with(void (*change)(Config&)) {
    Config config;
    config.broker.base_url = "https://dx.example";
    change(config);
    return config;
}

TEST(ConfigSerialize, ReadsBackIntoTheSameRecord) {
    const Config records[] = {
        with([](Config&) {}),
        full_config(),
        with([](Config& c) { c.hotkeys.clear(); }),
        with([](Config& c) {
            c.hotkeys.clear();
            c.theme = "";
        }),
        with([](Config& c) {
            // A single-quoted TOML string has no escapes and cannot hold an apostrophe, a newline
            // or most control characters. This text therefore forces another form, and the two
            // values below contain the triple delimiters of the multi-line forms.
            c.theme = "it's \"quoted\"\\ \t tabbed\nmulti\r\nline \x01\x1f\x7f ünïcode ✓";
            c.broker.base_url = "'''";
            c.account.id = "\"\"\"";
            c.tui.debug_log = "C:\\logs\\tui.log";
        }),
        with([](Config& c) {
            c.broker.client_id = std::numeric_limits<std::int32_t>::min();
            // The largest signed 64-bit value, 9223372036854775807, is the last refresh_ms that
            // still fits; RefreshBeyondTomlIntegersFails covers a larger one.
            c.tui.refresh_ms = std::numeric_limits<std::int64_t>::max();
            // 0.1 + 0.2 is 0.30000000000000004 as a double, so equality after reading back
            // requires all 17 significant digits to be written.
            c.hotkeys = {{"", "", 0.1 + 0.2, -1e-300},
                         {"k", "a", std::numeric_limits<double>::infinity(), 1e300},
                         {"k", "a", -std::numeric_limits<double>::infinity(), 123456789.0}};
        }),
    };
    for (const auto& record : records) {
        const auto text = serialize_config(record);
        ASSERT_TRUE(text) << text.error();
        const auto back = parse_config(*text);
        ASSERT_TRUE(back) << back.error() << "\n" << *text;
        Config expected = record;
        // Credentials are not written, so the expected record must lose them too; this matters for
        // full_config.
        expected.broker.username.reset();
        expected.broker.password.reset();
        EXPECT_EQ(*back, expected) << *text;
    }
}

// NaN is unequal to itself, so the record comparison used above would fail even after a correct
// round trip.
TEST(ConfigSerialize, NanQuantityStaysNan) {
    Config config;
    config.hotkeys = {{"k", "a", std::nan(""), std::nullopt}};
    const auto back = parse_config(serialize_config(config).value());
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(back->hotkeys.at(0).quantity);
    EXPECT_TRUE(std::isnan(*back->hotkeys[0].quantity));
}

TEST(ConfigSerialize, RefreshBeyondTomlIntegersFails) {
    Config config;
    // As a signed 64-bit number this value would wrap to -1; the serializer must report it instead
    // of writing a wrong number.
    config.tui.refresh_ms = std::numeric_limits<std::uint64_t>::max();
    const auto text = serialize_config(config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(),
              "refresh_ms 18446744073709551615 is beyond the range of a TOML integer");
}

}  // namespace
}  // namespace quenda
