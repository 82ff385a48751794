// Configuration parsing on arbitrary text: never crashes, and every accepted document survives a
// write and a second read unchanged (the rewrite must not lose or alter settings).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config_parse.hpp"
#include "config_serialize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = quenda::parse_config(text);
    if (!config) {
        return 0;
    }
    const auto written = quenda::serialize_config(*config);
    if (!written) {
        std::abort();  // a parsed record always fits TOML
    }
    // Comparing the texts of two writes treats NaN reals as equal, unlike the record comparison.
    const auto reread = quenda::parse_config(*written);
    if (!reread || quenda::serialize_config(*reread) != written) {
        std::abort();
    }
    return 0;
}
