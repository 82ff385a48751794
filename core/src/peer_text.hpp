#pragma once

#include <string>
#include <string_view>

namespace quenda {

/// `text` cut to its first `limits::kPeerTextChars` characters followed by "…" when it is longer;
/// for text from a peer that goes onto one output line. Bytes that are not UTF-8 count one each.
std::string cut_peer_text(std::string_view text);

}  // namespace quenda
