/*
 * Checks text by stepping from one decoded character to the next, and filters environment values
 * through that check.
 */
#include "utf8.hpp"

#include <cstdlib>

namespace quenda {

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = decode_utf8(text, i).length;
        // Zero marks a malformed sequence; without this exit the loop would never advance.
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace quenda
