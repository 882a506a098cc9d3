#pragma once
// The side of a depth row, for the codec, the book and the simulator alike. The wire's code (1
// bid, anything else ask) is converted by the two functions below, which the codec uses; the
// enum's own numbering (the book's: bid 0, ask 1) may therefore differ from the wire's. The
// values are fixed so that a side can index a two-slot array.

#include <cstddef>
#include <cstdint>

namespace quire::tws {

enum class Side : uint8_t { Bid = 0, Ask = 1 };

// A side as the index of a two-slot array: bids at 0, asks at 1.
constexpr std::size_t slot(Side side) { return static_cast<std::size_t>(side); }

// The wire's code for a side, and the side a code stands for.
constexpr int32_t wire_code(Side side) { return side == Side::Bid ? 1 : 0; }
constexpr Side side_of_wire(int32_t code) { return code == 1 ? Side::Bid : Side::Ask; }

}  // namespace quire::tws
