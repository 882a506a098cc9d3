// Applying depth changes and answering the best prices.

#include <time.h>

#include <cmath>
#include <limits>
#include <utility>

#include "quire/book.hpp"

namespace quire {

int64_t price_key(double price) {
  if (std::isnan(price)) return 0;
  // Compare before converting: a double outside the int64 range has no defined conversion.
  // 2^63 is exact as a double; -2^63 is exact and in range.
  constexpr double kTwo63 = 9223372036854775808.0;
  const double scaled = std::round(price * 10000.0);
  if (scaled >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (scaled <= -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(scaled);
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The monotonic clock at the kernel tick's resolution: the same clock as steady_clock, read
// without touching the clock source. A precise read costs about as much as the rest of apply()
// together on a virtual machine, and nothing needs last_update finer than a few milliseconds.
DepthBook::Clock::time_point DepthBook::coarse_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

DepthBook::DepthBook(std::string_view symbol_in) : symbol(symbol_in), last_update(coarse_now()) {}

void DepthBook::apply(DepthUpdate update) {
  SideMap& side = update.side == Side::Bid ? bids : asks;
  const bool store = update.operation != DepthOperation::Delete && update.size != 0;
  if (store) {
    side.insert_or_assign(update.position,
                          BookEntry{std::move(update.market_maker), update.price, update.size});
  } else {
    side.erase(update.position);
  }
  last_update = coarse_now();
  ++update_count;
}

namespace {

template <class Better>
std::optional<double> best_price(const PositionMap& side, Better better) {
  std::optional<double> best;
  for (const auto& [position, entry] : side) {
    if (!std::isfinite(entry.price)) continue;
    if (!best || better(entry.price, *best)) best = entry.price;
  }
  return best;
}

}  // namespace

std::optional<double> DepthBook::best_bid() const {
  return best_price(bids, [](double a, double b) { return a > b; });
}

std::optional<double> DepthBook::best_ask() const {
  return best_price(asks, [](double a, double b) { return a < b; });
}

}  // namespace quire
