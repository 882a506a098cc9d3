// What a ladder shows that no consistent book can.

#include <cstddef>
#include <optional>
#include <vector>

#include "quire/book/book_checks.hpp"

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

bool crossed(std::optional<double> best_bid, std::optional<double> best_ask) {
  return best_bid && best_ask && *best_bid > *best_ask;
}

// Both row models hold a side's rows under their positions (a shifting side under 0..n-1), so
// holding a row is holding its position.
bool changes_unheld_row(const DepthBook& book, const DepthUpdate& update) {
  if (update.operation != DepthOperation::Update && update.operation != DepthOperation::Delete) {
    return false;
  }
  const PositionMap& side = update.side == Side::Bid ? book.bids : book.asks;
  return !side.contains(update.position);
}

}  // namespace quire
