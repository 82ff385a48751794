/*
 * Fixes how parse_config turns TOML text into a Config or an error message. Full documents are
 * compared with a Config built by hand, so conversions and ignored keys show up in one comparison,
 * while the table of bad inputs expects exact messages. The last two tests work as a pair around
 * the nesting limit of 128: one goes past it in several ways, the other stays within it or puts
 * dots where they do not nest.
 */
#include "config_parse.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quenda {
namespace {

using namespace std::string_view_literals;

Config with_base_url(std::string base_url) {
    Config config;
    config.broker.base_url = std::move(base_url);
    return config;
}

// A base_url in [broker] is enough for a valid document; everything else gets a default or stays
// unset.
TEST(ConfigParse, OnlyBaseUrlFillsEveryDefault) {
    const auto config = parse_config("[broker]\nbase_url = \"https://dx.example\"\n");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->broker.broker_type, BrokerType::DxTrade);
    EXPECT_EQ(config->broker.base_url, "https://dx.example");
    EXPECT_EQ(config->broker.gateway_address, std::nullopt);
    EXPECT_EQ(config->broker.client_id, std::nullopt);
    EXPECT_EQ(config->account, AccountConfig{});
    EXPECT_FALSE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 100u);
    EXPECT_EQ(config->tui.debug_log, std::nullopt);
    EXPECT_EQ(config->hotkeys, default_hotkeys());
    EXPECT_EQ(config->theme, std::nullopt);
}

// Six defaults, the first a one-lot limit buy on Shift+!; the rest of the list is the code's own.
TEST(ConfigParse, DefaultHotkeysAreSixStartingWithTheBuy) {
    const std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    // ASSERT and not EXPECT, since front() on an empty vector is undefined.
    ASSERT_EQ(hotkeys.size(), 6u);
    EXPECT_EQ(hotkeys.front(), (HotkeyBinding{"Shift+!", "limit_buy", 1.0, std::nullopt}));
}

// Unknown keys appear at the root, in several known tables and in a table of their own, and must
// not cause an error. client_id sits at the lowest signed 32-bit value and refresh_ms at the
// highest signed 64-bit one.
TEST(ConfigParse, ReadsEveryKeyAndIgnoresUnknownOnes) {
    const auto config = parse_config(R"(
theme = "dark"
colour = "unknown at the root"

[broker]
broker_type = "ibkr"
base_url = "https://dx.example"
gateway_address = "10.0.0.2:4001"
client_id = -2147483648
username = "trader"
password = " secret "
timeout = 5

[account]
id = "ACC-1"
allow_live = true
nickname = { a = 1 }

[tui]
refresh_ms = 9223372036854775807
debug_log = ""

[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = -0.25
repeat = true

[extra]
anything = [1, 2]
)");
    ASSERT_TRUE(config) << config.error();
    Config expected = with_base_url("https://dx.example");
    expected.theme = "dark";
    expected.broker.broker_type = BrokerType::Ibkr;
    expected.broker.gateway_address = "10.0.0.2:4001";
    expected.broker.client_id = -2147483648;
    expected.broker.username = "trader";
    expected.broker.password = " secret ";
    expected.account = {"ACC-1", true};
    // An empty debug_log is kept as an empty string and not turned into an unset value.
    expected.tui = {9223372036854775807u, ""};
    // The document gives quantity as the integer 3, which is accepted for a float field.
    expected.hotkeys = {{"F1", "limit_buy", 3.0, -0.25}};
    EXPECT_EQ(*config, expected);
}

// An explicit empty list means no hotkeys, while leaving the key out brings in the defaults.
TEST(ConfigParse, EmptyHotkeyListStaysEmpty) {
    const auto config = parse_config("hotkeys = []\n[broker]\nbase_url = \"u\"\n");
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->hotkeys.empty());
}

// One rejected document with the whole message expected for it. The name becomes part of the
// test's name, so GoogleTest needs it to be unique and made of letters and digits.
struct BadInput {
    const char* name;
    const char* toml;
    const char* message;
};

class ConfigParseRejects : public ::testing::TestWithParam<BadInput> {};

TEST_P(ConfigParseRejects, WithTheReadersMessage) {
    const auto config = parse_config(GetParam().toml);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), GetParam().message);
}

// Line and column count from 1 and point at the value on a wrong type: in "broker_type = 1" the
// key takes 11 characters and " = " three, so the value is at column 15. A missing field points at
// the header of its table instead, and a missing [broker] has no place to report. Array indexes
// count from 0, so the second [[hotkeys]] is hotkeys[1].
const BadInput kBadInputs[] = {
    {"Empty", "", "missing field `broker`"},
    {"NoBroker", "[account]\nallow_live = true\n", "missing field `broker`"},
    {"NoBaseUrl", "[broker]\nbroker_type = \"ibkr\"\n",
     "missing field `base_url` in `broker` at line 1, column 1"},
    {"BrokerTypeIsCaseSensitive", "[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n",
     "unknown variant `IBKR`, expected `dxtrade` or `ibkr` at line 3, column 15"},
    {"BrokerTypeNotText", "[broker]\nbase_url = \"u\"\nbroker_type = 1\n",
     "invalid type for `broker.broker_type`: expected a string, found an integer at line 3, "
     "column 15"},
    {"ClientIdAsText", "[broker]\nbase_url = \"u\"\nclient_id = \"7\"\n",
     "invalid type for `broker.client_id`: expected an integer, found a string at line 3, "
     "column 13"},
    {"ClientIdAboveInt32", "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
     "`broker.client_id` out of range: 2147483648 is not a signed 32-bit integer at line 3, "
     "column 13"},
    {"ClientIdBelowInt32", "[broker]\nbase_url = \"u\"\nclient_id = -2147483649\n",
     "`broker.client_id` out of range: -2147483649 is not a signed 32-bit integer at line 3, "
     "column 13"},
    {"NegativeRefresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
     "`tui.refresh_ms` out of range: -1 is not an unsigned 64-bit integer at line 4, column 14"},
    {"RealRefresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 1.5\n",
     "invalid type for `tui.refresh_ms`: expected an integer, found a float at line 4, column 14"},
    {"AllowLiveAsText", "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
     "invalid type for `account.allow_live`: expected a boolean, found a string at line 4, "
     "column 14"},
    {"UsernameNotText", "[broker]\nbase_url = \"u\"\nusername = 5\n",
     "invalid type for `broker.username`: expected a string, found an integer at line 3, "
     "column 12"},
    {"BrokerNotTable", "broker = \"dx\"\n",
     "invalid type for `broker`: expected a table, found a string at line 1, column 10"},
    {"TuiNotTable", "tui = 1\n[broker]\nbase_url = \"u\"\n",
     "invalid type for `tui`: expected a table, found an integer at line 1, column 7"},
    {"ThemeNotText", "theme = true\n[broker]\nbase_url = \"u\"\n",
     "invalid type for `theme`: expected a string, found a boolean at line 1, column 9"},
    {"HotkeyWithoutAction", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\n",
     "missing field `action` in `hotkeys[0]` at line 3, column 1"},
    {"SecondHotkeyWithoutKey",
     "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"a\"\n[[hotkeys]]\n"
     "action = \"b\"\n",
     "missing field `key` in `hotkeys[1]` at line 6, column 1"},
    {"HotkeyQuantityAsText",
     "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"a\"\nquantity = \"1\"\n",
     "invalid type for `hotkeys[0].quantity`: expected a float, found a string at line 6, "
     "column 12"},
    {"HotkeysNotArray", "hotkeys = \"none\"\n[broker]\nbase_url = \"u\"\n",
     "invalid type for `hotkeys`: expected an array of tables, found a string at line 1, "
     "column 11"},
    {"HotkeyNotTable", "hotkeys = [1]\n[broker]\nbase_url = \"u\"\n",
     "invalid type for `hotkeys[0]`: expected a table, found an integer at line 1, column 12"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigParseRejects, ::testing::ValuesIn(kBadInputs),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ConfigParse, SyntaxErrorsCarryTheReadersTextAndPlace) {
    // The sv suffix keeps the length of each literal, so the NUL byte in the last document reaches
    // the parser instead of ending the text. The refresh_ms value is 2^64 - 1, which would fit an
    // unsigned 64-bit field but not a signed 64-bit TOML integer.
    const std::string_view documents[] = {
        "[broker\nbase_url = \"u\"\n"sv,
        "[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n"sv,
        "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 18446744073709551615\n"sv,
        "[broker]\nbase_url = \"\xff\"\n"sv,
        "[broker]\nbase_url = \"u\0\"\n"sv,
    };
    for (const auto document : documents) {
        const auto config = parse_config(document);
        ASSERT_FALSE(config) << document;
        // Only the presence of a place is checked here, so the reader's wording may change without
        // breaking the test.
        EXPECT_NE(config.error().find(" at line "), std::string::npos) << config.error();
    }
}

// Joins count copies of segment with dots: "k" and 3 give k.k.k. A count of 0 still yields one
// segment, as the first is written before the loop.
std::string dotted(std::string_view segment, std::size_t count) {
    std::string out(segment);
    for (std::size_t i = 1; i < count; ++i) {
        out += '.';
        out += segment;
    }
    return out;
}

TEST(ConfigParse, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
    const std::string kBroker = "[broker]\nbase_url = \"u\"\n";
    struct Case {
        std::string text;
        // The line expected in the message, counted from 1; kBroker takes up the first two.
        std::size_t line;
    };
    // 100 header levels and a 29-part key make 129, one too many, though neither passes the limit
    // alone. The case with 29 open braces is not valid TOML, so getting the nesting message for it
    // shows that the check comes before the parser.
    const Case cases[] = {
        // A table header or a dotted key one level past the limit.
        {kBroker + "[" + dotted("t", 129) + "]\n", 3},
        {kBroker + dotted("k", 129) + " = 1\n", 3},
        {kBroker + "[[" + dotted("h", 129) + "]]\n", 3},
        // The levels of a header, a dotted key and inline tables add up.
        {kBroker + "[" + dotted("t", 100) + "]\n" + dotted("k", 29) + " = 1\n", 4},
        {kBroker + "[" + dotted("t", 100) + "]\nk = " + std::string(29, '{') + "\n", 4},
        {kBroker + "x = " + std::string(129, '[') + std::string(129, ']') + "\n", 3},
        // The attack itself: 100,000 levels in 200 KB.
        {kBroker + "[" + dotted("a", 100'000) + "]\n", 3},
        {kBroker + dotted("a", 100'000) + " = 1\n", 3},
    };
    for (const auto& [text, line] : cases) {
        const auto config = parse_config(text);
        ASSERT_FALSE(config) << text.substr(0, 80);
        EXPECT_EQ(config.error(),
                  "tables nested deeper than 128 levels at line " + std::to_string(line))
            << text.substr(0, 80);
    }
}

TEST(ConfigParse, DotsInStringsCommentsAndValuesAreNotNesting) {
    const std::string many_dots(1000, '.');
    // The dots sit in every kind of string, behind an escaped quote that does not end its string,
    // in comments and in decimals. For the limit itself, [tui] is one level and 127 key parts
    // bring it to 128. The quoted key with 500 parts is a single segment, because dots inside
    // quotes do not split a key.
    const std::string texts[] = {
        "[broker]\nbase_url = \"" + many_dots + "\"\n",
        "[broker]\nbase_url = '" + many_dots + "'\n",
        "[broker]\nbase_url = \"\"\"\n[" + many_dots + "]\n\"\"\"\n",
        "[broker]\nbase_url = '''" + many_dots + "'''\n",
        "[broker]\nbase_url = \"\\\"" + many_dots + "\"\n",
        "# " + many_dots + "\n[broker]\nbase_url = \"u\" # " + many_dots + "\n",
        "[broker]\nbase_url = \"u\"\n[tui]\nx = [" + std::string(200, ' ') + "1.5, 2.5, 3.5]\n",
        // Exactly at the limit.
        "[broker]\nbase_url = \"u\"\n[" + dotted("t", 128) + "]\n",
        "[broker]\nbase_url = \"u\"\n[tui]\n" + dotted("k", 127) + " = 1\n",
        "[broker]\nbase_url = \"u\"\n\"" + dotted("q", 500) + "\".k = 1\n",
    };
    for (const auto& text : texts) {
        const auto config = parse_config(text);
        EXPECT_TRUE(config) << text.substr(0, 80) << ": " << config.error();
    }
}

}  // namespace
}  // namespace quenda
