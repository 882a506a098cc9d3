#pragma once
// Turns a moving market into depth rows for one subscription. The stream keeps the book it has
// told the client about, and each time it runs dry it plans the rows that carry that book to
// the market's current one.
//
// Default plans keep positions stable: rows that stay change by update in place, and inserts
// and deletes happen only at the tail of a side. A client that treats the position as a plain
// key and one that shifts rows on insert and delete then hold the same book. Shifting plans
// insert and delete in the middle, so only a shifting client stays right.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "market.hpp"

namespace quire::sim {

inline constexpr int kInsert = 0;
inline constexpr int kUpdate = 1;
inline constexpr int kDelete = 2;

struct DepthRow {
  int32_t position = 0;
  int32_t operation = kInsert;
  Side side = Side::Bid;
  std::string market_maker;
  int64_t price_ticks = 0;
  int64_t size = 0;
  bool operator==(const DepthRow&) const = default;
};

struct DepthStream {
  int num_rows = 10;
  bool shifting = false;
  std::string venue;                         // empty: all venues (SMART)
  std::array<std::vector<BookRow>, 2> book;  // what the client has been sent, by slot(side)
  std::deque<DepthRow> pending;              // planned, not yet sent
  std::vector<uint64_t> marks_sent;          // the market's mark_serials as this stream sent them
};

// Wire semantics of one row: insert pushes the rows below down, delete pulls them up.
void apply_row(std::array<std::vector<BookRow>, 2>& book, const DepthRow& row);

// Rows that carry `from` to `to` (one side, both best first, `to` at most num_rows long).
std::vector<DepthRow> plan_side(std::vector<BookRow> from, const std::vector<BookRow>& to,
                                Side side, bool shifting, int num_rows);

// The next row to send, moving the market when the stream has caught up with it.
DepthRow next_row(DepthStream& stream, Market& market);

// After a reset the client holds nothing; the next rows rebuild the book with inserts.
void reset(DepthStream& stream);

}  // namespace quire::sim
