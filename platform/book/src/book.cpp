// Applying depth changes and answering the best prices.

#include <time.h>

#include <cmath>
#include <limits>
#include <utility>

#include "quire/book/depth_book.hpp"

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

DepthBook::DepthBook(std::string_view symbol_in, RowModel model)
    : symbol(symbol_in), row_model(model), last_update(coarse_now()) {}

void DepthBook::apply(DepthUpdate update) {
  if (row_model == RowModel::Key && update.operation != DepthOperation::Clear) [[likely]] {
    SideMap& side = update.side == Side::Bid ? bids : asks;
    const bool store = update.operation != DepthOperation::Delete && update.size != 0;
    if (store) {
      side.insert_or_assign(update.position,
                            BookEntry{std::move(update.market_maker), update.price, update.size});
    } else {
      side.erase(update.position);
    }
  } else if (update.operation == DepthOperation::Clear) {
    bids.clear();
    asks.clear();
  } else {
    apply_shifting(update);
  }
  last_update = coarse_now();
  ++update_count;
}

namespace {

// A shifting side is keyed 0..n-1. Moving a row to the next key costs one probe: the entries
// travel along the keys by swapping, and only the last key is new.
void insert_shifting(PositionMap& side, int32_t position, BookEntry&& entry) {
  const auto n = static_cast<int32_t>(side.size());
  for (int32_t i = position; i < n; ++i) std::swap(entry, *side.find(i));
  side.insert_or_assign(n, std::move(entry));
}

void erase_shifting(PositionMap& side, int32_t position) {
  const auto n = static_cast<int32_t>(side.size());
  BookEntry carry;
  for (int32_t i = n - 1; i >= position; --i) std::swap(carry, *side.find(i));
  side.erase(n - 1);
}

}  // namespace

void DepthBook::apply_shifting(DepthUpdate& update) {
  SideMap& side = update.side == Side::Bid ? bids : asks;
  const std::size_t rows = side.size();
  // A position below 0 is as far from the list as one past its end.
  const bool held = update.position >= 0 && static_cast<std::size_t>(update.position) < rows;
  switch (update.operation) {
    case DepthOperation::Insert: {
      BookEntry entry{std::move(update.market_maker), update.price, update.size};
      if (held) {
        insert_shifting(side, update.position, std::move(entry));
      } else {
        side.insert_or_assign(static_cast<int32_t>(rows), std::move(entry));
      }
      if (side.size() > static_cast<std::size_t>(kMaxRowsPerSide)) {
        side.erase(static_cast<int32_t>(side.size() - 1));
      }
      break;
    }
    case DepthOperation::Update:
      if (held) {
        *side.find(update.position) =
            BookEntry{std::move(update.market_maker), update.price, update.size};
      } else {
        ++past_end_updates;
      }
      break;
    case DepthOperation::Delete:
      if (held) {
        erase_shifting(side, update.position);
      } else {
        ++past_end_deletes;
      }
      break;
    case DepthOperation::Clear:
      break;  // handled by apply()
  }
}

namespace {

template <class Better>
std::optional<double> best_price(const PositionMap& side, Better better) {
  std::optional<double> best;
  for (const auto& [position, entry] : side) {
    if (!std::isfinite(entry.price) || entry.size == 0) continue;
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
