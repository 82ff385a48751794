#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "quenda/config.hpp"

namespace quenda {

/// Maps a TOML document onto `Config`, filling the defaults and ignoring unknown keys. The record
/// keeps any `username` and `password` of `[broker]`. The error is the reader's message (syntax
/// error, missing field, wrong type, out-of-range integer, unknown broker type) with its place.
tl::expected<Config, std::string> parse_config(std::string_view text);

}  // namespace quenda
