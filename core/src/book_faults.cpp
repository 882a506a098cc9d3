// What a ladder shows that no consistent book can.

#include <cstddef>
#include <optional>
#include <vector>

#include "quire/book.hpp"

namespace quire {

std::optional<VenueTwice> venue_twice(const std::vector<AggregatedLevel>& levels) {
  for (const AggregatedLevel& level : levels) {
    const auto& pairs = level.exchanges;
    // A level holds a handful of pairs: comparing each with the ones before it is cheaper than
    // any set.
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      if (pairs[i].first.empty()) continue;
      for (std::size_t j = 0; j < i; ++j) {
        if (pairs[j].first == pairs[i].first) return VenueTwice{pairs[i].first, level.price};
      }
    }
  }
  return std::nullopt;
}

}  // namespace quire
