/*
 * Numbers selected size changes and prints with sizes that ordinary draws avoid, and recognises
 * those sizes again when a depth row carries them. maybe_mark stores a serial for each marked size
 * in the market; first_sight compares it with the serial the stream last sent, so each stream
 * reports a mark once. price_level and mark_line supply the level and the text to log.
 */
#include "marks.hpp"

#include <chrono>
#include <cstdio>
#include <set>

#include "depth_stream.hpp"
#include "market.hpp"

namespace quire::sim {
namespace {

// The `index`th size of `blocks` hundreds from `first_hundred` on, skipping the round lots.
int64_t nth_uneven(int64_t first_hundred, int64_t index) {
  // Each hundred holds 99 usable sizes. From first_hundred 10, index 0 gives 1001, 98 gives 1099
  // and 99 skips 1100 to give 1101.
  return (first_hundred + index / 99) * 100 + 1 + index % 99;
}

int64_t uneven_index(int64_t size, int64_t first_hundred, int64_t count) {
  // The inverse of nth_uneven: 1101 becomes (11 - 10) * 99 + 1 - 1 = 99.
  if (size % 100 == 0) return -1;
  const int64_t index = (size / 100 - first_hundred) * 99 + size % 100 - 1;
  return size > first_hundred * 100 && index < count ? index : -1;
}

}  // namespace

int64_t marked_row_size(uint64_t serial) {
  return nth_uneven(10, static_cast<int64_t>(serial % kMarkedRowSizes));
}

int64_t marked_trade_size(uint64_t serial) {
  return nth_uneven(6, static_cast<int64_t>(serial % kMarkedTradeSizes));
}

int64_t marked_row_index(int64_t size) { return uneven_index(size, 10, kMarkedRowSizes); }

int64_t marked_trade_index(int64_t size) { return uneven_index(size, 6, kMarkedTradeSizes); }

int64_t maybe_mark(Market& market, int64_t drawn) {
  // With mark_every 5, changes 5, 10 and so on are marked. At 0 the test stops before the counter
  // moves.
  if (market.mark_every == 0 || ++market.size_changes % market.mark_every != 0) return drawn;
  const int64_t size = marked_row_size(market.marks_made++);
  market.mark_serials.resize(kMarkedRowSizes);
  // marks_made has already been incremented, so stored serials start at 1 and the 0 that resize
  // fills in means the size was never marked.
  market.mark_serials[static_cast<std::size_t>(marked_row_index(size))] = market.marks_made;
  return size;
}

bool first_sight(DepthStream& stream, const Market& market, const DepthRow& row) {
  if (row.operation == kDelete) return false;
  const int64_t index = marked_row_index(row.size);
  if (index < 0 || market.mark_serials.empty()) return false;
  const auto at = static_cast<std::size_t>(index);
  stream.marks_sent.resize(kMarkedRowSizes);
  // Equal serials mean this mark was already sent, or, when both are 0, that none was made. A size
  // that comes round again has a new serial and counts as new.
  if (stream.marks_sent[at] == market.mark_serials[at]) return false;
  stream.marks_sent[at] = market.mark_serials[at];
  return true;
}

int price_level(const DepthStream& stream, const DepthRow& row) {
  // A set, because levels are distinct prices: bids held at 101, 101 and 100 put a row at 99 on
  // level 2, not 3.
  std::set<int64_t> better;
  for (const BookRow& held : stream.book[slot(row.side)]) {
    const bool ahead = row.side == Side::Bid ? held.price_ticks > row.price_ticks
                                             : held.price_ticks < row.price_ticks;
    if (ahead) better.insert(held.price_ticks);
  }
  return static_cast<int>(better.size());
}

std::string mark_line(const char* kind, int64_t size, int level) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  char text[96];
  std::snprintf(text, sizeof text, "mark %s %lld %.3f %d", kind, static_cast<long long>(size), ms,
                level);
  return text;
}

}  // namespace quire::sim
