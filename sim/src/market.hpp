#pragma once
// A live market for one instrument: a mid price on a random walk in 0.01 steps, and several
// venues each quoting a few levels per side around it. Prices are whole ticks (cents) so that
// books compare exactly.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quire/tws/side.hpp"
#include "rng.hpp"

namespace quire::sim {

using tws::Side;

inline constexpr int kMaxLevels = 4;

struct VenueSide {
  int gap = 0;     // ticks between the inside price and this venue's best level
  int levels = 0;  // 0..kMaxLevels
  std::array<int64_t, kMaxLevels> sizes{};
};

struct Venue {
  std::string name;
  std::array<VenueSide, 2> sides;  // indexed by slot(side)
};

// One row of a merged (SMART) book: the venue holding it, its price in ticks and its size.
struct BookRow {
  std::string market_maker;
  int64_t price_ticks = 0;
  int64_t size = 0;
  bool operator==(const BookRow&) const = default;
};

struct Market {
  std::string symbol;
  Rng rng;
  int64_t bid_ticks = 0;  // the inside bid
  int spread = 1;         // inside ask = bid_ticks + spread
  std::vector<Venue> venues;
  int depth_subscribers = 0;  // while none, trade streams move the market themselves
  uint64_t steps = 0;
  // The rows at the inside, by slot(side), when a depth stream last caught up with the
  // market. While the rows of the latest change are on their way a client holds a mix of the
  // two books, so a print must fit both insides to fall within every spread it can see.
  std::array<std::vector<BookRow>, 2> settled;
};

struct Trade {
  int64_t price_ticks = 0;
  int64_t size = 0;
  std::string exchange;
};

Market make_market(const std::string& symbol, int64_t reference_ticks, uint64_t seed);

// One random change: a size, a venue's presence or level count, the spread or the price.
void step(Market& market);

// The merged book of one side, best price first (bids descending, asks ascending), rows at one
// price in venue order. `venue` empty merges all venues; otherwise only that venue's rows.
std::vector<BookRow> side_book(const Market& market, Side side, const std::string& venue = {});

bool has_venue(const Market& market, const std::string& venue);

// Records the rows at the inside as settled: the depth streams have sent everything up to
// here.
void settle(Market& market);

// A print at the bid, at the ask or strictly between them, for a size the quoting venue shows.
// While depth subscribers are catching up with a change, "the bid" is the higher of the
// settled and the current bid and "the ask" the lower of the two asks; a quote that has just
// left the book may print (the print is what took it out).
Trade make_trade(const Market& market, Rng& rng);

inline double ticks_to_price(int64_t ticks) { return static_cast<double>(ticks) / 100.0; }

}  // namespace quire::sim
