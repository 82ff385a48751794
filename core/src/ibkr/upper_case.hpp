#pragma once

#include <string>
#include <string_view>

namespace quenda::ibkr {

/// `text` in upper case by the full Unicode mapping (ß gives SS, ﬁ gives FI). Bytes that are not
/// well-formed UTF-8 are kept as they are.
std::string to_upper_full(std::string_view text);

}  // namespace quenda::ibkr
