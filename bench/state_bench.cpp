// Applying a large first snapshot to AppState: instruments, quotes, positions and orders. The
// per-item cost must stay flat as the snapshot grows (see the complexity fit). Each iteration
// also makes the same upserts into plain `std::unordered_map<std::string, T>`s, interleaved on the
// same machine, and `vs_plain_map` is AppState's speed over theirs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quenda/state.hpp"

namespace {

using quenda::AppState;
using quenda::BrokerEvent;
namespace event = quenda::event;

constexpr std::size_t kInstrumentBatch = 500;
constexpr std::size_t kPositions = 3000;
constexpr std::size_t kOrders = 3000;

struct Snapshot {
    std::vector<BrokerEvent> events;
    std::size_t items = 0;  // instruments, quotes, positions and orders carried by the events
};

// `count` instruments in push-sized batches, `count` quote updates spread over their symbols,
// then position and order lists; the positions name only instrument ids, so each needs the
// symbol fill.
Snapshot make_snapshot(std::size_t count) {
    Snapshot snapshot;
    quenda::Account account;
    account.id = "ACC-1";
    snapshot.events.push_back(event::Accounts{{account}, account});

    event::Instruments batch;
    for (std::size_t i = 0; i < count; ++i) {
        quenda::Instrument instrument;
        instrument.id = std::to_string(100000 + i);
        instrument.symbol = "SYM" + std::to_string(i);
        instrument.currency = "USD";
        batch.instruments.push_back(std::move(instrument));
        if (batch.instruments.size() == kInstrumentBatch || i + 1 == count) {
            snapshot.events.push_back(std::move(batch));
            batch = {};
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        quenda::PriceQuote quote;
        quote.symbol = "SYM" + std::to_string((i * 7919) % count);
        quote.bid = 1.0 + static_cast<double>(i % 100) / 100.0;
        if (i % 2 == 0) {
            quote.ask = *quote.bid + 0.01;
        }
        quote.time = static_cast<std::int64_t>(i);
        snapshot.events.push_back(event::PriceUpdate{std::move(quote)});
    }
    event::Positions positions{"ACC-1", {}};
    for (std::size_t i = 0; i < kPositions; ++i) {
        quenda::Position position;
        position.positionKey =
            quenda::PositionKey{std::to_string(100000 + (i * 31) % count), "P" + std::to_string(i)};
        position.quantity = 10.0;
        positions.positions.push_back(std::move(position));
    }
    snapshot.events.push_back(std::move(positions));
    event::Orders orders{"ACC-1", {}};
    for (std::size_t i = 0; i < kOrders; ++i) {
        quenda::Order order;
        order.orderId = std::to_string(i);
        order.instrument = "SYM" + std::to_string(i % count);
        order.quantity = 1.0;
        orders.orders.push_back(std::move(order));
    }
    snapshot.events.push_back(std::move(orders));
    snapshot.items = 2 * count + kPositions + kOrders;
    return snapshot;
}

// The baseline: the same snapshot kept in plain maps keyed by symbol, quotes merged field by
// field as AppState merges them, position and order lists replaced whole.
struct PlainMaps {
    std::unordered_map<std::string, quenda::Instrument> instruments;
    std::unordered_map<std::string, quenda::PriceQuote> quotes;
    std::vector<quenda::Position> positions;
    std::vector<quenda::Order> orders;

    void apply(BrokerEvent&& event) {
        std::visit(
            [this](auto&& payload) {
                using Payload = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<Payload, event::Instruments>) {
                    for (quenda::Instrument& instrument : payload.instruments) {
                        std::string symbol = instrument.symbol.value_or("");
                        instruments.insert_or_assign(std::move(symbol), std::move(instrument));
                    }
                } else if constexpr (std::is_same_v<Payload, event::PriceUpdate>) {
                    quenda::PriceQuote& update = payload.quote;
                    quenda::PriceQuote& stored = quotes[update.symbol];
                    stored.symbol = update.symbol;
                    stored.bid = update.bid ? update.bid : stored.bid;
                    stored.ask = update.ask ? update.ask : stored.ask;
                    stored.last = update.last ? update.last : stored.last;
                    stored.time = update.time ? update.time : stored.time;
                } else if constexpr (std::is_same_v<Payload, event::Positions>) {
                    positions = std::move(payload.positions);
                } else if constexpr (std::is_same_v<Payload, event::Orders>) {
                    orders = std::move(payload.orders);
                }
            },
            std::move(event));
    }
};

/// Seconds spent applying `events` to a fresh `Target`, whose release is left out.
template <typename Target>
double seconds_to_apply(std::vector<BrokerEvent> events) {
    using Clock = std::chrono::steady_clock;
    auto target = std::make_unique<Target>();
    const auto start = Clock::now();
    for (BrokerEvent& event : events) {
        target->apply(std::move(event));
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    benchmark::DoNotOptimize(target.get());
    return elapsed.count();
}

void BM_ApplySnapshot(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const Snapshot snapshot = make_snapshot(count);
    double app_seconds = 0;
    double plain_seconds = 0;
    for (auto _ : state) {
        const double app = seconds_to_apply<AppState>(snapshot.events);
        plain_seconds += seconds_to_apply<PlainMaps>(snapshot.events);
        app_seconds += app;
        state.SetIterationTime(app);
    }
    const auto items =
        static_cast<double>(snapshot.items) * static_cast<double>(state.iterations());
    state.counters["events_per_s"] = benchmark::Counter(
        static_cast<double>(snapshot.events.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["items_per_s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
    state.counters["plain_map_items_per_s"] = items / plain_seconds;
    state.counters["vs_plain_map"] = plain_seconds / app_seconds;
    state.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(BM_ApplySnapshot)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
