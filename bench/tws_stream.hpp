#pragma once
// A recorded-style gateway stream at server version 176: SMART depth rows (message 13) and,
// in the mixed stream, AllLast trades (message 99), built from a fixed seed so that every run,
// and the node comparison that reads the written file, sees the same bytes.

#include <cstddef>
#include <string>

namespace quire::tws::bench {

inline constexpr int kStreamServerVersion = 176;

struct Stream {
  std::string bytes;  // framed messages, back to back
  std::size_t messages = 0;
};

// `messages` frames; every `trade_every`-th one a trade (0: depth rows only).
Stream make_stream(std::size_t messages, std::size_t trade_every);

}  // namespace quire::tws::bench
