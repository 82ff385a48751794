#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quenda/utf8.hpp"

namespace quenda {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The value of environment variable `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace quenda
