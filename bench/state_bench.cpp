// Applying a large first snapshot to AppState: instruments, quotes, positions and orders. The
// per-item cost must stay flat as the snapshot grows (see the complexity fit).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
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

void BM_ApplySnapshot(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const Snapshot snapshot = make_snapshot(count);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<BrokerEvent> events = snapshot.events;
        AppState app;
        state.ResumeTiming();
        for (BrokerEvent& event : events) {
            app.apply(std::move(event));
        }
        benchmark::DoNotOptimize(app.quotes().size());
        state.PauseTiming();
        // Release the state outside the timed region.
        { AppState released = std::move(app); }
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["events_per_s"] = benchmark::Counter(
        static_cast<double>(snapshot.events.size()) * iterations, benchmark::Counter::kIsRate);
    state.counters["items_per_s"] = benchmark::Counter(
        static_cast<double>(snapshot.items) * iterations, benchmark::Counter::kIsRate);
    state.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(BM_ApplySnapshot)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
