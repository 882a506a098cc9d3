#pragma once
// Two ways a client may hold a depth book, for checking the simulator's rows against its own
// book: positions as plain keys (rows never move), and the shifting list of the wire rules.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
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

// The keyed book's rows in position order, holes closed.
inline std::array<std::vector<BookRow>, 2> rows_of(const KeyedBook& book) {
  std::array<std::vector<BookRow>, 2> lists;
  for (std::size_t s = 0; s < 2; ++s) {
    for (const auto& [position, row] : book.sides[s]) lists[s].push_back(row);
  }
  return lists;
}

// What no market shows, described: one venue twice at one price of a side, or a best bid at
// or above the best ask. Empty when the book shows neither.
inline std::string unsound(const std::array<std::vector<BookRow>, 2>& book) {
  for (Side side : {Side::Bid, Side::Ask}) {
    std::vector<std::tuple<std::string, int64_t>> quotes;
    for (const BookRow& r : book[slot(side)]) quotes.emplace_back(r.market_maker, r.price_ticks);
    std::sort(quotes.begin(), quotes.end());
    const auto twice = std::adjacent_find(quotes.begin(), quotes.end());
    if (twice != quotes.end()) {
      return std::get<0>(*twice) + " twice at " + std::to_string(std::get<1>(*twice));
    }
  }
  std::optional<int64_t> bid, ask;
  for (const BookRow& r : book[slot(Side::Bid)])
    bid = std::max(bid.value_or(r.price_ticks), r.price_ticks);
  for (const BookRow& r : book[slot(Side::Ask)])
    ask = std::min(ask.value_or(r.price_ticks), r.price_ticks);
  if (bid && ask && *bid >= *ask) {
    return "bid " + std::to_string(*bid) + " at or above ask " + std::to_string(*ask);
  }
  return {};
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
