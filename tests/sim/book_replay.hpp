#pragma once
// Two ways a client may hold a depth book, for checking the simulator's rows against its own
// book: positions as plain keys (rows never move), and the shifting list of the wire rules.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "depth_stream.hpp"

namespace quire::sim::test {

struct KeyedBook {
  std::array<std::map<int32_t, BookRow>, 2> sides;  // by slot(side)
};

inline void apply_keyed(KeyedBook& book, const DepthRow& row) {
  auto& side = book.sides[slot(row.side)];
  if (row.operation == kDelete || row.size == 0) {
    side.erase(row.position);
  } else {
    side[row.position] = BookRow{row.market_maker, row.price_ticks, row.size};
  }
}

// The keyed book as lists, when its positions are 0..n-1 with no hole; empty optional if not.
inline std::optional<std::array<std::vector<BookRow>, 2>> as_lists(const KeyedBook& book) {
  std::array<std::vector<BookRow>, 2> lists;
  for (int s = 0; s < 2; ++s) {
    int32_t expected = 0;
    for (const auto& [position, row] : book.sides[std::size_t(s)]) {
      if (position != expected++) return std::nullopt;
      lists[std::size_t(s)].push_back(row);
    }
  }
  return lists;
}

// Best price first: bids strictly descending or equal, asks ascending, and bid < ask.
inline bool well_ordered(const std::array<std::vector<BookRow>, 2>& book) {
  const auto& asks = book[slot(Side::Ask)];
  const auto& bids = book[slot(Side::Bid)];
  for (std::size_t i = 1; i < bids.size(); ++i) {
    if (bids[i].price_ticks > bids[i - 1].price_ticks) return false;
  }
  for (std::size_t i = 1; i < asks.size(); ++i) {
    if (asks[i].price_ticks < asks[i - 1].price_ticks) return false;
  }
  return bids.empty() || asks.empty() || bids.front().price_ticks < asks.front().price_ticks;
}

}  // namespace quire::sim::test
