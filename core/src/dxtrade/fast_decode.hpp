#pragma once

#include <optional>
#include <string_view>

#include "dxtrade/envelope_decoder.hpp"

// A fast path for the high-volume push messages (QUOTE, INSTRUMENTS, ORDERS, POSITIONS,
// ACCOUNT_METRICS): the message text is read with a SIMD JSON parser and decoded straight into the
// typed message, without building an nlohmann document.
//
// It yields exactly what `decode_envelope` followed by `into_message` yields, or nothing when it
// cannot be sure of that: any other type, a body that would not decode (the reference path then
// gives `Unknown`), a record in array form, a raw member, a number that is not a plain integer or
// real where one is read, a duplicate member name, deep nesting, or text the parser rejects.
// Callers then take the reference path. It writes no diagnostics, so callers skip it while
// debugging is on.

namespace quenda::dxtrade {

/// The typed message of one envelope text, or nothing when the reference path must decide.
std::optional<DxTradeMessage> fast_decode(std::string_view text);

}  // namespace quenda::dxtrade
