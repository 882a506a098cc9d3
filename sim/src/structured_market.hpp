#pragma once
// The structured market: what a trader reads a book for. Quotes rest at fixed prices and change
// by small amounts; now and then a large order rests at a round price for minutes, to be pulled
// as the price comes near or traded through; an iceberg at the inside refills its shown size as
// it is hit; prints come in quiet spells, normal ones and bursts; the price trends for a while,
// then keeps to a range.
//
// Its clock runs in steps of kStepSeconds up to `due`, which its owner sets (the server: the
// wall clock since the market was made). Everything it does in those steps follows from the
// seed. Between steps a depth stream that owes its client a row stirs the quotes at the inside
// (stir), from a generator of its own, so that a stream's rate shows as a busy inside and not
// as a faster market.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rng.hpp"

namespace quire::sim {

struct Market;
struct Trade;

inline constexpr double kStepSeconds = 0.01;
// Large orders rest at multiples of this many ticks.
inline constexpr int64_t kRoundTicks = 5;
// Every large order holds at least this many shares; the quotes of the crowd stay well below.
inline constexpr int64_t kLargeOrderShares = 5000;

// One venue's quote at one price of one side: ordinary orders, and maybe a large order or an
// iceberg resting with them. The venue shows the sum.
struct Quote {
  int venue = 0;  // index into Market::venues
  int64_t price_ticks = 0;
  int64_t size = 0;        // the crowd's orders
  int64_t block = 0;       // a large order's shares
  int block_pull = 0;      // ticks from the other side at which it is pulled; 0: it holds
  double block_until = 0;  // pulled then whatever happens
  int64_t shown = 0;       // an iceberg's shown part, refilled from `reserve` to `peak`
  int64_t reserve = 0;
  int64_t peak = 0;
  double iceberg_until = 0;
  int64_t total() const { return size + block + shown; }
};

enum class Activity : uint8_t { Quiet, Normal, Burst };

struct StructuredState {
  double clock = 0.0;  // seconds of market time
  double due = 0.0;    // advance() runs the clock up to here
  // By slot(side), best price first, venues in table order at one price; one quote per venue
  // and price.
  std::array<std::vector<Quote>, 2> quotes;
  int trend = 0;  // +1 up, -1 down, 0 a range around range_center
  int64_t range_center = 0;
  int64_t range_width = 0;
  double trend_until = 0.0;
  Activity activity = Activity::Normal;
  double activity_until = 0.0;
  double print_rate = 0.0;  // prints a second in a normal spell; 0: none are owed
  double next_print_at = 0.0;
  uint64_t prints_owed = 0;  // prints due since the start; the trade streams send them
  Rng stir;
};

// Prints a second relative to a normal spell.
double activity_factor(Activity activity);

// Fills a new market's book and draws its first spells. `print_rate` as in StructuredState.
void open_structured(Market& market, int64_t bid_ticks, double print_rate);

// Runs the clock up to `due`, one step at a time.
void advance(Market& market);

// One small change to a quote at or next to the inside (of `venue` only, when named), drawn
// from the stir generator; the clock stands.
void stir(Market& market, std::string_view venue);

// A print against the book as a client may hold it (see make_trade), taken out of the quote
// it hits: the crowd first, then an iceberg's shown part (refilled from its reserve), then a
// large order.
Trade take_print(Market& market, Rng& rng);

}  // namespace quire::sim
