// Quote ticks through the library on one thread: decode a tickPrice, route it to its market-data
// request, turn it into a PriceUpdate and pass it through the event channel to the receiver.
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ibkr/quotes.hpp"
#include "market_data_routes.hpp"
#include "quenda/channel.hpp"
#include "tws/messages.hpp"

namespace {

std::string nul(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

constexpr std::int64_t kArrival = 1'765'800'000'123;

/// Ticks of 50 symbols as the simulator sends them: bid, ask, last, a size and the trade time.
std::vector<std::string> tick_payloads() {
    std::vector<std::string> payloads;
    for (int symbol = 0; symbol < 50; ++symbol) {
        const auto id = std::to_string(1'000'000'000 + symbol);
        payloads.push_back(nul("1|6|" + id + "|1|201.94|300|1|"));
        payloads.push_back(nul("1|6|" + id + "|2|201.95|100|0|"));
        payloads.push_back(nul("1|6|" + id + "|4|201.95|100|0|"));
        payloads.push_back(nul("2|6|" + id + "|5|100|"));
        payloads.push_back(nul("46|6|" + id + "|45|1765800000|"));
    }
    return payloads;
}

void BM_TickToPriceUpdate(benchmark::State& state) {
    const auto payloads = tick_payloads();
    auto [sender, receiver] = quenda::make_channel<quenda::BrokerEvent>();

    // The quote feed's part: per symbol its last price, behind one lock, and the event sender.
    struct Symbol {
        std::string name;
        std::optional<double> last;
    };
    std::mutex mutex;
    std::unordered_map<std::int64_t, Symbol> symbols;
    tws::detail::MarketDataRoutes routes;
    for (int symbol = 0; symbol < 50; ++symbol) {
        const std::int64_t req_id = 1'000'000'000 + symbol;
        symbols[req_id] = Symbol{"SYM" + std::to_string(symbol), std::nullopt};
        routes.add(req_id, [&, req_id](tws::Result<tws::MarketDataItem> item) {
            std::lock_guard lock(mutex);
            auto& entry = symbols.at(req_id);
            if (auto quote =
                    quenda::ibkr::quote_from_tick(entry.name, *item, entry.last, kArrival)) {
                sender.send(quenda::event::PriceUpdate{std::move(*quote)});
            }
        });
    }

    std::int64_t updates = 0;
    for (auto _ : state) {
        for (const auto& payload : payloads) {
            auto message = tws::decode_message(payload, 178);
            routes.deliver(*message);
        }
        while (auto event = receiver.try_recv()) {
            benchmark::DoNotOptimize(*event);
            ++updates;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(payloads.size()));
    state.counters["updates"] =
        benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_TickToPriceUpdate);

BENCHMARK_MAIN();
