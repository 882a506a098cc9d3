#pragma once
// The side of a depth row, for the codec, the book and the simulator alike. The codec converts
// the wire's code (1 bid, anything else ask) to and from it; nothing else sees the code, which is
// why the enum's own numbering (the book's: bid 0, ask 1) may differ from the wire's. The values
// are fixed so that a side can index a two-slot array.

#include <cstddef>
#include <cstdint>

namespace quire::tws {

enum class Side : uint8_t { Bid = 0, Ask = 1 };

// A side as the index of a two-slot array: bids at 0, asks at 1.
constexpr std::size_t slot(Side side) { return static_cast<std::size_t>(side); }

}  // namespace quire::tws
