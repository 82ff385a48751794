#pragma once

#include <string>

namespace quenda::test {

/// A TWS payload written with '|' for each NUL terminator, as in the protocol notes.
inline std::string nul(std::string text) {
    for (char& c : text) {
        if (c == '|') {
            c = '\0';
        }
    }
    return text;
}

}  // namespace quenda::test
