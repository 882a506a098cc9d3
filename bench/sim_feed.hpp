#pragma once
// A feed simulated faster than real time for the history's benchmarks: the simulator's own
// market model takes `changes_per_beat` random changes every 100 ms beat, a print comes every
// `print_every_ms`, and on each beat the first 10 rows a side (quire's --ibkr-rows 10) are
// sampled as the depth relay samples the book. The busy feed is the simulator's --rate 1000
// --trade-rate 50, the demo feed its defaults (50 changes and 2 prints a second).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "market.hpp"
#include "quire/history.hpp"

namespace quire::bench {

inline constexpr int64_t kBeatMs = 100;

struct SimFeed {
  static SimFeed busy(int64_t start) { return SimFeed(100, 20, start); }
  static SimFeed demo(int64_t start) { return SimFeed(5, 500, start); }

  SimFeed(int changes, int64_t print_every, int64_t start)
      : market(sim::make_market("AAPL", 18912, 1)),
        changes_per_beat(changes),
        print_every_ms(print_every),
        next_print_ms(start) {}

  // The first rows of one side, as the gateway sends them, summed by price (ascending keys).
  std::vector<history::PriceSize> sample_side(sim::Side side) const {
    constexpr std::size_t kRowsPerSide = 10;
    std::vector<sim::BookRow> rows = sim::side_book(market, side);
    if (rows.size() > kRowsPerSide) rows.resize(kRowsPerSide);
    std::vector<history::PriceSize> out;
    for (const sim::BookRow& row : rows) {
      const int64_t key = row.price_ticks * 100;  // cents to the 0.0001 key
      bool merged = false;
      for (history::PriceSize& s : out) {
        if (s.key == key) {
          s.size += row.size;
          merged = true;
        }
      }
      if (!merged) out.push_back({key, row.size});
    }
    std::sort(out.begin(), out.end(), [](const history::PriceSize& a, const history::PriceSize& b) {
      return a.key < b.key;
    });
    return out;
  }

  // One beat from `now`: the market's changes, the book's sample, the prints until the next.
  void beat(history::Recorder& recorder, int64_t now) {
    for (int i = 0; i < changes_per_beat; ++i) sim::step(market);
    history::BookSample sample{sample_side(sim::Side::Bid), sample_side(sim::Side::Ask)};
    const std::optional<double> bid =
        sample.bids.empty() ? std::nullopt
                            : std::optional(history::key_price(sample.bids.back().key));
    const std::optional<double> ask =
        sample.asks.empty() ? std::nullopt
                            : std::optional(history::key_price(sample.asks.front().key));
    recorder.book(now, sample);
    for (; next_print_ms < now + kBeatMs; next_print_ms += print_every_ms, ++prints) {
      const double price = (prints % 3 == 0 || !ask) ? bid.value_or(189.12) : *ask;
      const int64_t size = 100 * (1 + static_cast<int64_t>(prints * 7919 % 13));
      recorder.trade(next_print_ms, price, size, history::aggressor_side(price, bid, ask));
    }
  }

  sim::Market market;
  int changes_per_beat;
  int64_t print_every_ms;
  int64_t next_print_ms;
  uint64_t prints = 0;
};

}  // namespace quire::bench
