#include "widening.hpp"

#include <algorithm>
#include <limits>

namespace quire::shell {

namespace {

constexpr int64_t kMaxWidth = std::numeric_limits<int32_t>::max();

}  // namespace

int32_t widen(Widening& widening, int32_t width, int32_t by) {
  if (by <= 0 || width < 1) return width;
  if (widening.lent == 0) widening.base = width;
  widening.lent = static_cast<int32_t>(std::min<int64_t>(int64_t{widening.lent} + by, kMaxWidth));
  return static_cast<int32_t>(std::min<int64_t>(int64_t{width} + by, kMaxWidth));
}

int32_t give_back(Widening& widening, int32_t width, int32_t by) {
  if (by <= 0 || widening.lent == 0) return width;
  const int32_t give = std::min(by, widening.lent);
  // Narrower than before the widenings only by the user's own hand: then nothing is taken.
  const int32_t target = std::min(width, std::max(widening.base, width - give));
  widening.lent -= give;
  if (widening.lent == 0) widening.base = 0;
  return target;
}

}  // namespace quire::shell
