#pragma once
// A small deterministic generator (splitmix64). The standard distributions are not guaranteed
// to give the same sequence on every standard library, and a --seed run must replay exactly.

#include <cstdint>
#include <string_view>

namespace quire::sim {

struct Rng {
  uint64_t state = 0;
};

inline uint64_t next_u64(Rng& rng) {
  uint64_t z = (rng.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Uniform in [lo, hi]; requires lo <= hi.
inline int64_t uniform(Rng& rng, int64_t lo, int64_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int64_t>(next_u64(rng) % span);
}

// Uniform in [0, 1).
inline double unit(Rng& rng) { return static_cast<double>(next_u64(rng) >> 11) * 0x1.0p-53; }

inline bool chance(Rng& rng, double p) { return unit(rng) < p; }

// FNV-1a, so that each symbol's market gets its own stream from one seed.
inline uint64_t hash_text(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace quire::sim
