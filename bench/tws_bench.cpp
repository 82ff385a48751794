// Decoding speed of the order messages the order-update stream sees most: openOrder and
// orderStatus, from recorded TWS traffic (server version 173).
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace {

std::string nul(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

const std::string kOpenOrder = nul(
    "5|5|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||100|"
    "600745656|0|0|0||600745656.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|"
    "0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|PreSubmitted|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308||||||0|0|0|None|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0||||0|1|0|0|0|||0||"
    "100|0.02|||");
const std::string kOrderStatus = nul("3|5|Filled|100|0|201.94|600745656|0|201.94|100||0|");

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
