#pragma once
// A made-up market recorded beat by beat into a history, for tests that compare what memory
// and the store make of the same minutes: five prices a side whose sizes change at their own
// pace, the prices stepping now and then, and a print every 250 ms, mostly bought, a big one
// now and then.

#include <cstdint>

#include "quire/history.hpp"

namespace quire::test {

inline constexpr int64_t kMadeUpBeatMs = 100;
inline constexpr int64_t kMadeUpMid = 1'891'200;  // 189.12

// Records [from_ms, to_ms) of the made-up market into `recorder`, live throughout.
inline void record_made_up(history::Recorder& recorder, int64_t from_ms, int64_t to_ms) {
  recorder.live(from_ms, true);
  for (int64_t t = from_ms; t < to_ms; t += kMadeUpBeatMs) {
    const int64_t beat = t / kMadeUpBeatMs;
    const int64_t mid = kMadeUpMid + 100 * ((beat / 137) % 4);
    history::BookSample sample;
    for (int64_t i = 5; i >= 1; --i) {
      sample.bids.push_back({mid - 100 * i, 100 * (1 + (beat / (3 + i)) % 7)});
    }
    for (int64_t i = 1; i <= 5; ++i) {
      sample.asks.push_back({mid + 100 * i, 100 * (1 + (beat / (5 + i)) % 5)});
    }
    recorder.book(t, sample);
    for (int64_t p = t; p < t + kMadeUpBeatMs; p += 25) {
      if (p % 250 != 0) continue;
      const int64_t n = p / 250;
      const int64_t size = n % 23 == 0 ? 5000 : 100 * (1 + n % 4);
      const bool sold = n % 3 == 0;
      const int64_t key = sold ? sample.bids.back().key : sample.asks.front().key;
      recorder.trade(p, history::key_price(key), size,
                     sold ? history::Aggressor::Sell : history::Aggressor::Buy);
    }
  }
}

}  // namespace quire::test
