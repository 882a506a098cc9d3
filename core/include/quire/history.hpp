#pragma once
// The book's recent past: what rested at each price and for how long, the best prices, the
// trades with their aggressor side, the trade delta and the stretches when the data was not live.
// Sizes are kept as runs (one size at one price from one time to another), never as a grid, and
// everything older than the longest span the view shows, or beyond the memory budget, is dropped.
// Times are Unix milliseconds as the caller reads them; the recorder never reads a clock, so a
// test drives it with made-up times. Not thread-safe: one owner at a time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quire/book.hpp"
#include "quire/history_records.hpp"

namespace quire::history {

// The longest span the view shows; older records are dropped.
inline constexpr int64_t kLongestSpanMs = 3'600'000;
// What the stored records may take at most (the view's whole history lives in 30 MB); when a
// feed makes more, the oldest go first.
inline constexpr std::size_t kMaxStoredBytes = 26u * 1024u * 1024u;
// The automatic big-print threshold: this many times the median print of the last minutes, at
// least kMinBigPrint shares.
inline constexpr int64_t kBigPrintFactor = 10;
inline constexpr int64_t kMinBigPrint = 100;
inline constexpr int64_t kMedianWindowMs = 300'000;

// One price of one side and its resting size, summed over the rows at that price.
struct PriceSize {
  int64_t key = 0;  // price_key(price)
  int64_t size = 0;

  friend bool operator==(const PriceSize&, const PriceSize&) = default;
};

// One side's resting sizes by price, ascending keys, sizes other than 0, finite prices only.
std::vector<PriceSize> resting_sizes(const PositionMap& side);

// Both sides of the book at one moment.
struct BookSample {
  std::vector<PriceSize> bids;  // ascending keys
  std::vector<PriceSize> asks;  // ascending keys
};

BookSample sample_book(const DepthBook& book);

// At or above the best ask a buy, at or below the best bid a sell, otherwise between. A crossed
// book (bid above ask) cannot tell, and a price that is not finite is never judged.
Aggressor aggressor_side(double price, std::optional<double> best_bid,
                         std::optional<double> best_ask);

// A price key back to the price it stands for.
double key_price(int64_t key);

// A print's share of the trade delta: its size, signed by its side (saturated).
int64_t signed_volume(Aggressor side, int64_t size);

// Times beyond about 35,000 years either side of 1970 are taken as that bound, so that every
// difference of two times stays within int64.
inline constexpr int64_t kMaxTime = int64_t{1} << 50;

// What a restore took from the store.
struct Restored {
  std::size_t runs = 0;
  std::size_t prints = 0;
};

// One column of the view: the time-weighted picture of [t - column_ms, t).
struct Column {
  uint64_t epoch = 0;
  int64_t t = 0;  // the column's end
  bool live = true;
  std::optional<double> bid;  // best prices at the column's end
  std::optional<double> ask;
  std::vector<PriceSize> bids;  // best first (descending keys); sizes are time-weighted means
  std::vector<PriceSize> asks;  // best first (ascending keys)
  struct Trade {
    int64_t t = 0;
    int64_t key = 0;
    int64_t size = 0;
    Aggressor side = Aggressor::Between;
    // The largest single print in `size`: a sum of small prints never reaches the column's
    // big_print, a big print is always one trade of its own.
    int64_t largest = 0;
    friend bool operator==(const Trade&, const Trade&) = default;
  };
  std::vector<Trade> trades;  // in time order; small prints merged by price and side
  int64_t delta = 0;          // buy minus sell volume since the history began
  int64_t big_print = 0;      // the threshold in effect at t

  // Equal but for the time: such a column need not be sent again.
  bool same_picture(const Column& other) const;
};

// One symbol's history. Times may span any number of days: records are kept as offsets from an
// origin that moves with them.
class Recorder {
 public:
  // `big_print`: a fixed threshold (--big-print); without it the threshold follows the prints.
  explicit Recorder(std::optional<int64_t> big_print = std::nullopt);

  // Drops everything and begins an empty history of `symbol` at `now_ms`, with an epoch of its
  // own.
  void restart(std::string symbol, int64_t now_ms);

  // The book as it stands at `now_ms`. Times never go back: an earlier time counts as the
  // latest one seen (the wall clock may step back).
  void book(int64_t now_ms, const BookSample& sample);
  void trade(int64_t now_ms, double price, int64_t size, Aggressor side);
  // Whether the depth data is current from `now_ms` on. A time before the latest one seen is
  // taken as it is (a gateway's code is known to have counted only later), though never before
  // the change recorded last.
  void live(int64_t now_ms, bool live);
  // The data stopped at `now_ms` (the connection ended, or another symbol is watched): not live
  // from then, and nothing rests in the book from the latest sample on, until the next one.
  void stop(int64_t now_ms);

  // Everything recorded since the last take, for a store: the runs closed since then and every
  // run still open, with to_ms = now_ms (or the latest time seen, when later), the new prints,
  // quotes and changes of liveness, each list in time order. An open run is handed out again
  // at each take until it closes; records dropped by the bounds before a take are not.
  Records take_unwritten(int64_t now_ms);
  // Seeds the history with what a store kept of its past: only what ends before the history
  // held records of its own (earlier ones are already here) and lies within the longest span of
  // the latest time seen. The time between the end of what was restored and the history's own
  // start is not live. What is restored is never handed out by take_unwritten. A history that
  // already let go of old records (to the bounds) takes nothing. A change of what the history
  // shows gives it a new epoch. The memory bound holds again from the next record on (or the
  // set's bound()), so that the owner decides whose records make room. Says what it took;
  // nothing when the history stays as it was.
  std::optional<Restored> restore(const Records& stored);
  // As restore, but keeps what lies from `keep_from` on (at most about three weeks before the
  // latest time): a window of the past built from the store alone.
  std::optional<Restored> restore(const Records& stored, int64_t keep_from);

  // `count` columns of `column_ms`, the first ending at `first_end`, as of `now_ms`: what rests
  // in the book now counts up to now_ms. column_ms must be at least 1.
  std::vector<Column> columns(int64_t first_end, int64_t column_ms, std::size_t count,
                              int64_t now_ms) const;

  // Which history this is: unique within the process, and new whenever what it shows of its
  // past changed (a restart, a restore), so that a view knows to ask for it whole again.
  uint64_t epoch() const { return epoch_; }
  const std::string& symbol() const { return symbol_; }
  // The earliest time from which the history is whole (its start, or later once old records
  // were dropped); nullopt before the first restart.
  std::optional<int64_t> complete_from() const;
  // The end of what was seen of the market (runs and prints; the latest time while a size
  // rests); nullopt before anything was.
  std::optional<int64_t> recorded_until() const;
  // What the stored records take.
  std::size_t bytes() const;
  // What they may take from now on (kMaxStoredBytes unless told); the oldest go first, at once.
  void limit_bytes(std::size_t max_bytes);
  // Drops the oldest record; false when only what holds now is left.
  bool drop_oldest();
  // The threshold in effect now and whether it follows the prints.
  int64_t big_print_now() const;
  bool big_print_auto() const { return !fixed_big_print_; }

 private:
  static constexpr int64_t kMaxOffset = std::numeric_limits<uint32_t>::max();
  // The origin moves on once the latest time is this far from it: about 25 days, so that a
  // restore still has room before it and a jump of any length after it.
  static constexpr int64_t kMoveOriginAfter = int64_t{1} << 31;

  // Times are ms after origin_.
  struct Run {
    int64_t key;
    int64_t size;
    uint32_t from;
    uint32_t to;
  };
  struct OpenRun {
    int64_t key;
    int64_t size;
    uint32_t from;
  };
  struct Print {
    int64_t key;
    int64_t size;
    uint32_t t;
    Aggressor side;
  };
  struct Quote {
    uint32_t t;
    bool has_bid;
    bool has_ask;
    int64_t bid;
    int64_t ask;
  };
  struct Health {
    uint32_t t;
    bool live;
  };
  struct Side {
    std::deque<Run> closed;     // in order of `to`
    std::vector<OpenRun> open;  // ascending keys
    std::size_t unwritten = 0;  // closed runs at the back not yet taken
  };

  static uint64_t next_epoch();
  uint32_t offset(int64_t now_ms);
  void record_side(Side& side, const std::vector<PriceSize>& sizes, uint32_t now);
  void record_quote(const Quote& quote);
  void trim(uint32_t now);
  // Drops what ended before `cutoff` (ms after origin_; may lie past the offsets' range).
  void drop_before(int64_t cutoff);
  void move_origin_on(int64_t now_ms);
  // Adds `by` to every time kept, as the origin moves by -by.
  void shift(int64_t by);

  std::optional<int64_t> fixed_big_print_;
  std::size_t max_bytes_ = kMaxStoredBytes;
  std::string symbol_;
  uint64_t epoch_ = 0;
  bool started_ = false;
  int64_t origin_ = 0;    // Unix ms
  int64_t latest_ = 0;    // ms after origin_, within [0, kMaxOffset]
  int64_t start_ = 0;     // ms after origin_: the history's start, restored records included
  int64_t complete_ = 0;  // ms after origin_ from which nothing was dropped
  Side bids_;
  Side asks_;
  std::deque<Print> prints_;
  std::deque<Quote> quotes_;
  std::deque<Health> health_;
  std::size_t unwritten_prints_ = 0;  // at the back of each, not yet taken
  std::size_t unwritten_quotes_ = 0;
  std::size_t unwritten_health_ = 0;
  int64_t dropped_delta_ = 0;  // of the prints dropped, buy minus sell volume
};

}  // namespace quire::history
