#pragma once
// A live market for one instrument, of one of two kinds. The random walk: a mid price walking
// in 0.01 steps, and several venues each quoting a few levels per side around it, every size
// drawn anew at each step. The structured market (structured_market.hpp): quotes that rest,
// large orders, an iceberg, spells of trading. Prices are whole ticks (cents) so that books
// compare exactly.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quire/tws/side.hpp"
#include "rng.hpp"
#include "structured_market.hpp"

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

enum class MarketKind : uint8_t { Random, Structured };

struct Market {
  MarketKind kind = MarketKind::Random;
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
  // The structured market's prints take shares out of the book while a change is on its way,
  // so the market itself is not what a client will hold: this is the inside of the book the
  // latest plan of a SMART stream carries its client to, by slot(side).
  std::array<std::optional<int64_t>, 2> planned;
  // Latency marks (marks.hpp): one size change in `mark_every` takes the next marked size; 0
  // marks none. `mark_serials` holds, by a marked size's place in its set, the serial (from 1)
  // of the latest mark that took it.
  uint64_t mark_every = 0;
  uint64_t size_changes = 0;
  uint64_t marks_made = 0;
  std::vector<uint64_t> mark_serials;
  StructuredState structured;  // the structured market's book and spells; unused by the walk
  // When the server made it: the server keeps the structured market's clock on the wall clock
  // from here.
  std::chrono::steady_clock::time_point born{};
};

struct Trade {
  int64_t price_ticks = 0;
  int64_t size = 0;
  std::string exchange;
};

// `print_rate` is the structured market's prints a second in a normal spell.
Market make_market(const std::string& symbol, int64_t reference_ticks, uint64_t seed,
                   MarketKind kind = MarketKind::Random, double print_rate = 0.0);

// One random change. The walk: a size, a venue's presence or level count, the spread or the
// price. The structured market: a stir at the inside (of `venue` only, when named).
void step(Market& market, std::string_view venue = {});

// The merged book of one side, best price first (bids descending, asks ascending), rows at one
// price in venue order. `venue` empty merges all venues; otherwise only that venue's rows.
std::vector<BookRow> side_book(const Market& market, Side side, const std::string& venue = {});

bool has_venue(const Market& market, const std::string& venue);

// Records the rows at the inside as settled: the depth streams have sent everything up to
// here.
void settle(Market& market);
// Records the rows at the inside of `held`, a SMART client's whole book, as settled.
void settle_held(Market& market, const std::array<std::vector<BookRow>, 2>& held);

// A print at the bid, at the ask or strictly between them, for a size the quoting venue shows.
// While depth subscribers are catching up with a change, "the bid" is the higher of the
// settled and the current bid and "the ask" the lower of the two asks; a quote that has just
// left the book may print (the print is what took it out).
Trade make_trade(const Market& market, Rng& rng);

// The best price of each side a print may take, absent when a side is empty: the inside of
// `now` (both sides' books), widened as make_trade says while depth subscribers catch up.
struct Inside {
  std::optional<int64_t> bid;
  std::optional<int64_t> ask;
};
Inside print_inside(const Market& market, const std::array<std::vector<BookRow>, 2>& now);

// The rows of `side` quoting `price` that a print there may name: those of `now`, or those
// settled when none of `now` does.
std::vector<const BookRow*> quoting_rows(const Market& market,
                                         const std::array<std::vector<BookRow>, 2>& now, Side side,
                                         int64_t price);

inline double ticks_to_price(int64_t ticks) { return static_cast<double>(ticks) / 100.0; }

}  // namespace quire::sim
