// config.example.toml, shipped with the program, must stay a valid configuration whose comments
// tell the truth: the file as shipped, and the file with its commented-out settings switched on.

#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config_parse.hpp"
#include "temp_dir.hpp"

namespace quenda {
namespace {

std::string example() {
    return test::read_file(std::string(QUENDA_SOURCE_DIR) + "/config.example.toml");
}

/// The example with every commented-out setting and [[hotkeys]] header switched on, and the
/// active Interactive Brokers lines of [broker] taken out in favour of the DXtrade ones.
std::string with_commented_settings_on(const std::string& text) {
    static const std::regex commented(R"(^# (\[\[hotkeys\]\]|[a-z_]+ = .*)$)");
    static const std::regex ibkr_only(R"(^(broker_type|base_url|gateway_address|client_id) = .*$)");
    std::istringstream lines(text);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, commented)) {
            result += match[1].str() + "\n";
        } else if (!std::regex_match(line, ibkr_only)) {
            result += line + "\n";
        }
    }
    return result;
}

TEST(ConfigExample, AsShippedItConnectsToAPaperGatewayWithTheDefaults) {
    const auto config = parse_config(example());
    ASSERT_TRUE(config) << config.error();

    Config expected;
    expected.broker.broker_type = BrokerType::Ibkr;
    expected.broker.base_url = "https://trade.example.com";
    expected.broker.gateway_address = "127.0.0.1:4002";
    expected.broker.client_id = 2001;
    EXPECT_EQ(*config, expected);
}

TEST(ConfigExample, CommentedSettingsAreValidAndTheHotkeysShownAreTheDefaults) {
    const auto text = with_commented_settings_on(example());
    const auto config = parse_config(text);
    ASSERT_TRUE(config) << config.error() << "\n" << text;

    Config expected;
    expected.theme = "dark";
    expected.broker.broker_type = BrokerType::DxTrade;
    expected.broker.base_url = "https://trade.example.com";
    expected.broker.username = "your-login";
    expected.broker.password = "your-password";
    expected.account.id = "DU1234567";
    expected.tui.debug_log = "/tmp/quenda-tui.log";
    EXPECT_EQ(*config, expected);
    EXPECT_EQ(config->hotkeys, default_hotkeys());
}

}  // namespace
}  // namespace quenda
