// Turning one side of the book into ladder levels.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quire/book.hpp"

namespace quire {
namespace {

struct Row {
  int64_t key;
  int64_t size;
  double price;
  const std::string* name;
  uint32_t seq;  // visit order: decides ties, as appending to a group would
};

}  // namespace

// One sort replaces the temporary map of groups: ordering the rows by (price key, size
// descending, visit order) lays every level out contiguously with its pairs already in their
// final order, so only the levels that survive the depth cut are ever built.
std::vector<AggregatedLevel> DepthBook::aggregate(const SideMap& side, std::size_t depth,
                                                  bool descending) {
  std::vector<AggregatedLevel> levels;
  if (depth == 0 || side.empty()) return levels;

  std::vector<Row> rows;
  rows.reserve(side.size());
  uint32_t seq = 0;
  for (const auto& [position, entry] : side) {
    if (!std::isfinite(entry.price)) continue;  // cannot be ordered; see apply()
    rows.push_back(
        Row{price_key(entry.price), entry.size, entry.price, &entry.market_maker, seq++});
  }
  std::sort(rows.begin(), rows.end(), [descending](const Row& a, const Row& b) {
    if (a.key != b.key) return descending ? a.key > b.key : a.key < b.key;
    if (a.size != b.size) return a.size > b.size;
    return a.seq < b.seq;
  });

  levels.reserve(std::min<std::size_t>(depth, rows.size()));
  for (auto begin = rows.begin(); begin != rows.end() && levels.size() < depth;) {
    auto end = begin;
    while (end != rows.end() && end->key == begin->key) ++end;

    AggregatedLevel& level = levels.emplace_back();
    level.exchanges.reserve(static_cast<std::size_t>(end - begin));
    uint32_t first_seq = begin->seq;
    level.price = begin->price;
    for (auto row = begin; row != end; ++row) {
      // The level shows the price of the row that opened it, i.e. the first one visited.
      if (row->seq < first_seq) {
        first_seq = row->seq;
        level.price = row->price;
      }
      level.total_size = saturating_add(level.total_size, row->size);
      level.exchanges.emplace_back(*row->name, row->size);
    }
    begin = end;
  }
  return levels;
}

}  // namespace quire
