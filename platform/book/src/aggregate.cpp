// Turning one side of the book into ladder levels.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quire/book/depth_book.hpp"

namespace quire {
namespace {

struct Row {
  int64_t key;
  uint32_t seq;  // visit order: decides every tie, as appending to a group would
  const BookEntry* entry;
};

template <bool kDescending>
void sort_by_key(std::vector<Row>& rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.key != b.key) return kDescending ? a.key > b.key : a.key < b.key;
    return a.seq < b.seq;
  });
}

// Levels hold a handful of rows: a stable insertion sort by size, largest first, beats any
// general sort there and allocates nothing.
void sort_by_size(Row* first, Row* last) {
  for (Row* i = first + 1; i < last; ++i) {
    const Row row = *i;
    Row* j = i;
    for (; j > first && (j - 1)->entry->size < row.entry->size; --j) *j = *(j - 1);
    *j = row;
  }
}

}  // namespace

// Sorting the rows by (price key, visit order) replaces the temporary map of groups: every
// level becomes a contiguous run that starts with the row that opened it, and only the levels
// that survive the depth cut are ever built.
std::vector<AggregatedLevel> DepthBook::aggregate(const SideMap& side, std::size_t depth,
                                                  bool descending) {
  std::vector<AggregatedLevel> levels;
  if (depth == 0 || side.empty()) return levels;

  std::vector<Row> rows;
  rows.reserve(side.size());
  uint32_t seq = 0;
  for (const auto& [position, entry] : side) {
    // A price that cannot be ordered, or a row a shifting book holds only for its place.
    if (!std::isfinite(entry.price) || entry.size == 0) continue;
    rows.push_back(Row{price_key(entry.price), seq++, &entry});
  }
  if (descending) {
    sort_by_key<true>(rows);
  } else {
    sort_by_key<false>(rows);
  }

  levels.reserve(std::min<std::size_t>(depth, rows.size()));
  Row* const rows_end = rows.data() + rows.size();
  for (Row* begin = rows.data(); begin != rows_end && levels.size() < depth;) {
    Row* end = begin + 1;
    while (end != rows_end && end->key == begin->key) ++end;

    AggregatedLevel& level = levels.emplace_back();
    level.price = begin->entry->price;  // the row that opened the level
    sort_by_size(begin, end);
    level.exchanges.reserve(static_cast<std::size_t>(end - begin));
    for (const Row* row = begin; row != end; ++row) {
      level.total_size = saturating_add(level.total_size, row->entry->size);
      level.exchanges.emplace_back(row->entry->market_maker, row->entry->size);
    }
    begin = end;
  }
  return levels;
}

}  // namespace quire
