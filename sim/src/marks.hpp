#pragma once
// Marked sizes, for measuring how long a depth row or a print takes to reach the screen. With
// marking on, one size change of the market in N takes a size from a set the market never
// draws otherwise, and so does one print in N; the simulator logs the wall-clock time it hands
// each one to its connection. A client that knows the sets stamps when it shows them, and the
// two logs join on the size.
//
//   depth rows  1001..9999, never a multiple of 100 (the market draws 1..99 and round lots up
//               to 2000)
//   prints      601..999, never a multiple of 100 (prints are 1..99 and round lots up to 500)
//
// Marks take the sizes of a set in turn, so one size comes back only after the whole set.

#include <cstdint>
#include <string>

namespace quire::sim {

struct Market;
struct DepthStream;
struct DepthRow;

inline constexpr int64_t kMarkedRowSizes = 90 * 99;   // 10xx..99xx
inline constexpr int64_t kMarkedTradeSizes = 4 * 99;  // 6xx..9xx

// The size of the `serial`th mark (from 0) of each set.
int64_t marked_row_size(uint64_t serial);
int64_t marked_trade_size(uint64_t serial);

// Where a size sits in its set; -1 when it is not in it.
int64_t marked_row_index(int64_t size);
int64_t marked_trade_index(int64_t size);

// The size a change of `market` takes: `drawn`, or the next mark when one is due.
int64_t maybe_mark(Market& market, int64_t drawn);

// True when `row` carries a mark that `stream` has not sent before: the first row that can
// show it. Records it as sent.
bool first_sight(DepthStream& stream, const Market& market, const DepthRow& row);

// The price level `row` sits at in the book `stream` has sent, best = 0: a client that shows
// fewer levels does not show it.
int price_level(const DepthStream& stream, const DepthRow& row);

// "mark KIND SIZE MS LEVEL": MS is the wall-clock time in milliseconds since the epoch, with
// fractions, the clock a page's performance.timeOrigin + performance.now() reads; LEVEL is the
// row's price level (0 for a print).
std::string mark_line(const char* kind, int64_t size, int level);

}  // namespace quire::sim
