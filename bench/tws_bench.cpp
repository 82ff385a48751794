// Decoding speed of the order messages the order-update stream sees most: openOrder and
// orderStatus, from recorded TWS traffic (server version 173).
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "tws/messages.hpp"
#include "tws/wire.hpp"
#include "tws_captures.hpp"

namespace {

std::string nul(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

const std::string kOpenOrder = nul(quenda::test::tws_capture("open_order_aapl_presubmitted_173"));
const std::string kOrderStatus = nul(quenda::test::tws_capture("order_status_aapl_filled_173"));

void decode(benchmark::State& state, const std::string& payload) {
    for (auto _ : state) {
        auto message = tws::decode_message(payload, 173);
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void BM_DecodeOpenOrder(benchmark::State& state) {
    decode(state, kOpenOrder);
}
void BM_DecodeOrderStatus(benchmark::State& state) {
    decode(state, kOrderStatus);
}

/// The reader thread's whole path for a burst of order updates: split frames, then decode.
void BM_SplitAndDecodeOrderUpdates(benchmark::State& state) {
    std::string stream;
    for (int i = 0; i < 100; ++i) {
        stream += tws::frame(kOpenOrder) + tws::frame(kOrderStatus);
    }
    for (auto _ : state) {
        tws::FrameSplitter splitter;
        splitter.feed(stream);
        while (auto next = splitter.next()) {
            if (!*next) {
                break;
            }
            auto message = tws::decode_message(**next, 173);
            benchmark::DoNotOptimize(message);
        }
    }
    state.SetItemsProcessed(state.iterations() * 200);
}

BENCHMARK(BM_DecodeOpenOrder);
BENCHMARK(BM_DecodeOrderStatus);
BENCHMARK(BM_SplitAndDecodeOrderUpdates);

}  // namespace

BENCHMARK_MAIN();
