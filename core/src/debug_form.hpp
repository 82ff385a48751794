#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenda/compact_text.hpp"
#include "quenda/error.hpp"

// The developer representation that diagnostics print: texts quoted and escaped, optional values
// as Some(…)/None, lists as ["a", "b"], maps as {"k": "v"}. The optional flag's form,
// `debug_form(std::optional<bool>)`, is declared with the error type.

namespace quenda {

/// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string debug_form(std::string_view text);
std::string debug_form(const std::string& text);

/// A real in its shortest round-trip digits: integral values keep ".0" (1.0), magnitudes below
/// 1e-4 or from 1e16 up switch to exponent form (1e-7, 1.5e16); NaN, inf and -inf by name.
std::string debug_form(double value);

std::string debug_form(const std::optional<std::string>& value);
std::string debug_form(const OptionalText& value);
std::string debug_form(const std::optional<double>& value);
std::string debug_form(const std::vector<std::string>& values);
std::string debug_form(const std::map<std::string, std::string>& entries);
std::string debug_form(const std::optional<std::map<std::string, std::string>>& entries);

}  // namespace quenda
