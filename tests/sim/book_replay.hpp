#pragma once
// The simulator's rows through the program's own depth book (quire_book), for checking them the
// way a client holds them: positions as plain keys, rows never moving. The shifting list is the
// simulator's own (apply_row); both are compared as lists of rows in ticks.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "depth_stream.hpp"
#include "market.hpp"
#include "quire/book/book_checks.hpp"
#include "quire/book/depth_book.hpp"
#include "quire/book/depth_row.hpp"

namespace quire::sim::test {

struct KeyedBook {
  DepthBook book{"SIM", RowModel::Key};
};

inline void apply_keyed(KeyedBook& keyed, const DepthRow& row) {
  keyed.book.apply(DepthUpdate{row.position, row.market_maker, to_operation(row.operation),
                               row.side, ticks_to_price(row.price_ticks), row.size});
}

inline BookRow row_of(const BookEntry& entry) {
  return BookRow{entry.market_maker, std::llround(entry.price * 100.0), entry.size};
}

inline const PositionMap& side_of(const DepthBook& book, std::size_t s) {
  return s == slot(Side::Bid) ? book.bids : book.asks;
}

// The keyed book's rows in position order, holes closed.
inline std::array<std::vector<BookRow>, 2> rows_of(const KeyedBook& keyed) {
  std::array<std::vector<BookRow>, 2> lists;
  for (std::size_t s = 0; s < 2; ++s) {
    std::vector<std::pair<int32_t, const BookEntry*>> held;
    for (const auto& [position, entry] : side_of(keyed.book, s))
      held.emplace_back(position, &entry);
    std::sort(held.begin(), held.end());
    for (const auto& [position, entry] : held) lists[s].push_back(row_of(*entry));
  }
  return lists;
}

// The keyed book as lists, when its positions are 0..n-1 with no hole; empty optional if not.
inline std::optional<std::array<std::vector<BookRow>, 2>> as_lists(const KeyedBook& keyed) {
  std::array<std::vector<BookRow>, 2> lists;
  for (std::size_t s = 0; s < 2; ++s) {
    const PositionMap& side = side_of(keyed.book, s);
    for (int32_t i = 0; std::size_t(i) < side.size(); ++i) {
      const BookEntry* entry = side.find(i);
      if (entry == nullptr) return std::nullopt;
      lists[s].push_back(row_of(*entry));
    }
  }
  return lists;
}

// What no market shows, described: one venue twice at one price of a side, a crossed book (the
// program's checks), or a locked one (best bid at the best ask, which the simulator never
// quotes either). Empty when the book shows none of them.
inline std::string unsound(const std::array<std::vector<BookRow>, 2>& lists) {
  DepthBook book("SIM", RowModel::Key);
  for (Side side : {Side::Bid, Side::Ask}) {
    const auto& rows = lists[slot(side)];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      book.apply(DepthUpdate{int32_t(i), rows[i].market_maker, DepthOperation::Insert, side,
                             ticks_to_price(rows[i].price_ticks), rows[i].size});
    }
  }
  for (Side side : {Side::Bid, Side::Ask}) {
    const auto levels =
        DepthBook::aggregate(side_of(book, slot(side)), std::numeric_limits<std::size_t>::max(),
                             /*descending=*/side == Side::Bid);
    if (const auto twice = venue_twice(levels)) {
      return twice->market_maker + " twice at " + std::to_string(std::llround(twice->price * 100));
    }
  }
  const auto bid = book.best_bid();
  const auto ask = book.best_ask();
  if (crossed(bid, ask) || (bid && ask && *bid == *ask)) {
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
