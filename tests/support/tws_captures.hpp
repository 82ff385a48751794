#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace quenda::test {

/// A captured TWS payload from tests/fixtures/tws/<name>.txt, in its notation with '|' for each
/// NUL; "" when the file cannot be read.
inline std::string tws_capture(std::string_view name) {
    std::ifstream file(std::string(QUENDA_TWS_CAPTURES) + "/" + std::string(name) + ".txt");
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace quenda::test
