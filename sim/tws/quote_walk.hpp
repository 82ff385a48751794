#pragma once

// The simulated prices of one symbol: a seeded random walk of bid, ask and last on the symbol's
// tick grid, the same for the same seed and symbol.

#include <cstdint>
#include <random>
#include <string_view>

namespace sim::tws {

class QuoteWalk {
  public:
    struct Quote {
        double bid = 0;
        double ask = 0;
        double last = 0;
    };

    /// Starts at `start_price` (rounded to the grid of `min_tick`) with a one-tick spread each
    /// side.
    QuoteWalk(std::uint64_t seed, std::string_view symbol, double start_price, double min_tick);

    const Quote& current() const { return quote_; }
    /// Moves the mid price up to two ticks either way (never below two ticks) and trades at the
    /// bid or the ask.
    const Quote& step();

  private:
    void price();

    std::mt19937_64 random_;
    double ticks_per_unit_;
    std::int64_t mid_ticks_;
    Quote quote_;
};

}  // namespace sim::tws
