#pragma once
// The side of a depth row, for the codec, the book and the simulator alike. The codec converts
// the wire's code (1 bid, anything else ask) to and from it; nothing else sees the code. The
// values are fixed so that a side can index a two-slot array.

#include <cstddef>
#include <cstdint>

namespace quire::tws {

enum class Side : uint8_t { Ask = 0, Bid = 1 };

// A side as the index of a two-slot array: asks at 0, bids at 1.
constexpr std::size_t slot(Side side) { return static_cast<std::size_t>(side); }

}  // namespace quire::tws
