#pragma once
// Spreads a stream's messages over time at a given rate, in batches when the rate is high.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quire::sim {

struct Pacer {
  double rate = 0.0;  // per second; 0 = no limit
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint64_t sent = 0;
  // Where in its slot of 1/rate seconds the next message goes, above 0 and at most 1. At 1
  // every message ends its slot, a steady beat; a random place each time keeps the mean rate
  // and lets messages arrive at every phase of a client's own beat.
  double place = 1.0;
};

inline constexpr uint64_t kMaxBatch = 512;

// How many messages may go now (at most kMaxBatch); 0 means wait until next_due().
inline uint64_t due_now(const Pacer& p, std::chrono::steady_clock::time_point now) {
  if (p.rate <= 0.0) return kMaxBatch;
  const double elapsed = std::chrono::duration<double>(now - p.start).count();
  const double owed = elapsed * p.rate - static_cast<double>(p.sent) + 1.0 - p.place;
  if (owed < 1.0) return 0;
  return std::min<uint64_t>(kMaxBatch, static_cast<uint64_t>(owed));
}

inline std::chrono::steady_clock::time_point next_due(const Pacer& p) {
  const double at = (static_cast<double>(p.sent) + p.place) / p.rate;
  return p.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(at));
}

}  // namespace quire::sim
