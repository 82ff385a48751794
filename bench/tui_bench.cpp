// quenda-tui: the time of our own code from a hotkey to the order request, and of one frame of a
// large screen over a large state.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "model.hpp"
#include "view.hpp"
#include "worker.hpp"

namespace quenda::tui {
namespace {

/// A paper account with `count` positions, instruments and quotes.
Model large_model(std::size_t count, int width, int height) {
    Model model;
    model.width = width;
    model.height = height;
    Account account;
    account.id = "P1";
    account.paperMoney = true;
    model.state.apply(event::Accounts{{account}, account});
    std::vector<Position> positions;
    std::vector<Instrument> instruments;
    positions.reserve(count);
    instruments.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string symbol = "SYM" + std::to_string(i);
        Position position;
        position.symbol = symbol;
        position.quantity = 10.0 + static_cast<double>(i % 7);
        position.costBasis = 1000.0 + static_cast<double>(i);
        positions.push_back(std::move(position));
        Instrument instrument;
        instrument.symbol = symbol;
        instrument.precision = 2;
        instruments.push_back(std::move(instrument));
        model.state.apply(event::PriceUpdate{
            PriceQuote{symbol, 100.0 + static_cast<double>(i % 13), 100.5, 100.25, 0}});
    }
    model.state.apply(event::Positions{"P1", std::move(positions)});
    model.state.apply(event::Instruments{std::move(instruments)});
    for (std::size_t i = 0; i < 200; ++i) {
        add_log(model, LogLine::Kind::Info, "line " + std::to_string(i));
    }
    return model;
}

/// Records the order and answers at once, so only our own code is timed.
class RecordingHandle : public BrokerHandle {
  public:
    Result<std::string> place_order(const std::string& symbol, const std::string&, double,
                                    const std::string&, std::optional<double>, const std::string&,
                                    const std::optional<std::string>&,
                                    const std::optional<std::string>&) override {
        benchmark::DoNotOptimize(symbol.data());
        return std::string("1");
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override {
        return std::string();
    }
    Result<std::string> close_position(const std::string&, const std::string&) override {
        return std::string();
    }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
        return std::vector<SymbolSuggest>{};
    }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<void> switch_account(const std::string&) override { return {}; }
    const char* broker_name() const override { return "bench"; }
};

/// Key press to the `place_order` call, the selected row in the middle of 100,000 positions and
/// instruments: key handling, pricing from the quote, building the command and running it. The
/// hand-over to the worker thread is a channel send (measured by the channel's own tests).
void BM_HotkeyToOrderRequest(benchmark::State& state) {
    Model model = large_model(100'000, 200, 60);
    model.hotkeys = bind_hotkeys(default_hotkeys(), reserved_keys()).hotkeys;
    model.cursors[0].selected = 50'000;
    RecordingHandle handle;
    for (auto _ : state) {
        for (Command& command : handle_key(model, Key::character(U'!'))) {
            benchmark::DoNotOptimize(execute(command, handle));
        }
        model.in_flight = 0;
    }
}
BENCHMARK(BM_HotkeyToOrderRequest)->Unit(benchmark::kMicrosecond);

/// One 200x60 frame over 100,000 positions and instruments, scrolled to the middle.
void BM_Render200x60(benchmark::State& state) {
    Model model = large_model(100'000, 200, 60);
    model.cursors[0].selected = 50'000;
    clamp_cursor(model.cursors[0], 100'000, 20);
    for (auto _ : state) {
        Grid grid = render(model);
        benchmark::DoNotOptimize(grid.at(0, 0));
    }
}
BENCHMARK(BM_Render200x60)->Unit(benchmark::kMicrosecond);

/// Applying one pushed quote, as the UI thread does between frames.
void BM_ApplyQuote(benchmark::State& state) {
    Model model = large_model(100'000, 200, 60);
    std::size_t i = 0;
    for (auto _ : state) {
        apply_event(model,
                    event::PriceUpdate{
                        PriceQuote{"SYM" + std::to_string(i++ % 100'000), 1.0, 1.1, 1.05, 0}},
                    0);
    }
}
BENCHMARK(BM_ApplyQuote)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quenda::tui

BENCHMARK_MAIN();
