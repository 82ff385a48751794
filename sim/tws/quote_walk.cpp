#include "sim/tws/quote_walk.hpp"

#include <algorithm>
#include <cmath>

namespace sim::tws {

namespace {

// FNV-1a, so that a symbol's walk does not depend on the standard library's hash.
std::uint64_t symbol_hash(std::string_view symbol) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : symbol) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

}  // namespace

QuoteWalk::QuoteWalk(std::uint64_t seed, std::string_view symbol, double start_price,
                     double min_tick)
    : random_(seed ^ symbol_hash(symbol)),
      // Prices are whole ticks divided by ticks per unit, so 150.23 prints as 150.23.
      ticks_per_unit_(std::round(1 / (min_tick > 0 ? min_tick : 0.01))),
      mid_ticks_(std::max<std::int64_t>(2, std::llround(start_price * ticks_per_unit_))) {
    price();
    quote_.last = quote_.bid;
}

const QuoteWalk::Quote& QuoteWalk::step() {
    mid_ticks_ = std::max<std::int64_t>(
        2, mid_ticks_ + std::uniform_int_distribution<std::int64_t>(-2, 2)(random_));
    price();
    quote_.last = std::bernoulli_distribution(0.5)(random_) ? quote_.bid : quote_.ask;
    return quote_;
}

void QuoteWalk::price() {
    quote_.bid = static_cast<double>(mid_ticks_ - 1) / ticks_per_unit_;
    quote_.ask = static_cast<double>(mid_ticks_ + 1) / ticks_per_unit_;
}

}  // namespace sim::tws
