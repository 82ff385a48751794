#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quenda/error.hpp"

namespace quenda {

enum class BrokerType { DxTrade, Ibkr };

struct BrokerConfig {
    BrokerType broker_type = BrokerType::DxTrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    /// Only read for the move into the credential store; always absent after `Config::load`.
    std::optional<std::string> username;
    std::optional<std::string> password;

    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;

    bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;

    bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;

    bool operator==(const HotkeyBinding&) const = default;
};

/// The six bindings used when the file has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

/// $HOME/.config/quenda/config.toml, or `Error::Config` "Cannot determine home directory" when
/// HOME is unset, not valid text, empty or relative.
Result<std::filesystem::path> default_config_path();

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;

    /// Finds, reads and parses the file (the default path when `path` is absent), moves any
    /// login name and password it holds into the credential store and returns the record.
    static Result<Config> load(const std::optional<std::string>& path);

    bool operator==(const Config&) const = default;
};

}  // namespace quenda
