// Push-channel decoding on arbitrary input: the bytes are cut at every 0xFF byte (never part of
// UTF-8 text) into successive WebSocket text messages, which one framer turns into messages, the
// messages into events and the events into a state, with the debug lines on. Each text, and what
// follows its first "|", is also decoded by the fast path, which must agree with the reference
// decoding wherever it answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "dxtrade/atmosphere_framer.hpp"
#include "dxtrade/events.hpp"
#include "dxtrade/fast_decode.hpp"
#include "quenda/diagnostics.hpp"

namespace {

void check_fast_path(std::string_view text) {
    using namespace quenda::dxtrade;
    auto fast = fast_decode(text);
    if (!fast) {
        return;
    }
    auto envelope = decode_envelope(text);
    if (!envelope || !(into_message(std::move(*envelope)) == *fast)) {
        std::abort();
    }
}

// Debug lines on, so their formatting is exercised too, and thrown away.
class DiscardedLines final : public quenda::DiagnosticSink {
  public:
    void write(quenda::DiagnosticKind /*kind*/, std::string_view /*line*/) override {}
};

void discard_debug_lines() {
    static const bool installed = [] {
        quenda::set_diagnostic_sink(std::make_shared<DiscardedLines>());
        quenda::enable_debug_lines();
        return true;
    }();
    (void)installed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenda;
    using namespace quenda::dxtrade;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    discard_debug_lines();
    AtmosphereFramer framer;
    AppState state;
    std::size_t begin = 0;
    while (begin <= input.size()) {
        std::size_t end = input.find('\xFF', begin);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view text = input.substr(begin, end - begin);
        check_fast_path(text);
        if (const std::size_t bar = text.find('|'); bar != std::string_view::npos) {
            check_fast_path(text.substr(bar + 1));
        }
        AtmosphereFrame& frame = framer.feed(text);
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
