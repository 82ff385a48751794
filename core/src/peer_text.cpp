/*
 * Cuts text by decoded characters rather than by bytes.
 */
#include "peer_text.hpp"

#include "quenda/limits.hpp"
#include "utf8.hpp"

namespace quenda {

std::string cut_peer_text(std::string_view text) {
    std::size_t at = 0;
    for (std::size_t chars = 0; at < text.size(); ++chars) {
        // Reached only while bytes are left over, so text of exactly the limit stays whole.
        if (chars == limits::kPeerTextChars) {
            return std::string(text.substr(0, at)) + "…";
        }
        const std::size_t length = decode_utf8(text, at).length;
        at += length == 0 ? 1 : length;
    }
    return std::string(text);
}

}  // namespace quenda
