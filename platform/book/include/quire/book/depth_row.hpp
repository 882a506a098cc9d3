#pragma once
// A gateway's depth row as a change of the book: how the operation code and the size of a row
// on the wire are read. The program's feed and the simulator's row check read rows this way.

#include <cstdint>

#include "quire/book/depth_book.hpp"
#include "quire/tws/messages.hpp"

namespace quire {

// The gateway's "deep book has been reset" error for a depth request: every row delivered
// before it is void, and the book starts again empty (DepthOperation::Clear).
inline constexpr int32_t kDepthReset = 317;

// A gateway size as shares: truncated toward zero, saturated, NaN gives 0.
int64_t to_shares(double size);

// 0 insert, 2 delete, any other code an update.
DepthOperation to_operation(int32_t code);

DepthUpdate to_update(const tws::MarketDepth& row);
DepthUpdate to_update(tws::MarketDepthL2&& row);  // the market maker's text is moved

}  // namespace quire
