#pragma once

#include <string>

#include <tl/expected.hpp>

#include "quenda/config.hpp"

namespace quenda {

/// The TOML document of `config`, reading back into the same record: `theme` and an empty
/// hotkey list (`hotkeys = []`) at the root, then `[broker]`, `[account]`, `[tui]` and one
/// `[[hotkeys]]` table per binding. `username` and `password` are never written. Fails only
/// for a value TOML cannot hold (a `refresh_ms` beyond its signed 64-bit integers).
tl::expected<std::string, std::string> serialize_config(const Config& config);

}  // namespace quenda
