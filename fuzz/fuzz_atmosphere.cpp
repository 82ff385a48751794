// Push-channel decoding on arbitrary input: the bytes are cut at every 0xFF byte (never part of
// UTF-8 text) into successive WebSocket text messages, which one framer turns into messages, the
// messages into events and the events into a state, with the debug lines on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dxtrade/atmosphere_framer.hpp"
#include "dxtrade/events.hpp"
#include "quenda/diagnostics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenda;
    using namespace quenda::dxtrade;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    DiagnosticCapture capture(true);
    AtmosphereFramer framer;
    AppState state;
    std::size_t begin = 0;
    while (begin <= input.size()) {
        std::size_t end = input.find('\xFF', begin);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        AtmosphereFrame frame = framer.feed(input.substr(begin, end - begin));
        for (DxTradeMessage& message : frame.messages) {
            apply_message(state, std::move(message));
        }
        if (framer.carried() > AtmosphereFramer::kMaxCarriedBytes) {
            std::abort();
        }
        begin = end + 1;
    }
    return 0;
}
