// Reading a gateway's depth row.

#include "quire/book/depth_row.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace quire {

int64_t to_shares(double size) {
  // A plain cast is undefined outside the int64 range and for NaN; the gateway may send either.
  if (std::isnan(size)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact in a double
  if (size >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (size < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(size);  // truncates toward zero
}

DepthOperation to_operation(int32_t code) {
  switch (code) {
    case 0:
      return DepthOperation::Insert;
    case 2:
      return DepthOperation::Delete;
    default:
      return DepthOperation::Update;
  }
}

DepthUpdate to_update(const tws::MarketDepth& row) {
  return DepthUpdate{row.position, std::string(), to_operation(row.operation),
                     row.side,     row.price,     to_shares(row.size)};
}

DepthUpdate to_update(tws::MarketDepthL2&& row) {
  return DepthUpdate{
      row.position, std::move(row.market_maker), to_operation(row.operation), row.side,
      row.price,    to_shares(row.size)};
}

}  // namespace quire
