// A window of the past from the store: the records restored into a history of their own, which
// resamples them as it does what it records, and the stretches nothing was recorded in marked.

#include "quire/history_window.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace quire::history {
namespace {

// Marks not live each column touched by a stretch of kUnrecordedMs or more that no run covers,
// `runs` in order of their start, from `from` (where the read began) to the grid's end.
void mark_unrecorded(const std::vector<RunRecord>& runs, int64_t from, const ColumnGrid& grid,
                     std::vector<Column>& columns) {
  const int64_t start = grid.start();
  const int64_t end = grid.last_end();
  const auto unrecorded = [&](int64_t a, int64_t b) {
    if (b - a < kUnrecordedMs) return;
    a = std::max(a, start);
    b = std::min(b, end);
    if (b <= a) return;
    const int64_t first = (a - start) / grid.column_ms;
    const int64_t last = (b - 1 - start) / grid.column_ms;
    for (int64_t k = first; k <= last; ++k) columns[static_cast<std::size_t>(k)].live = false;
  };
  int64_t covered = from;
  for (const RunRecord& run : runs) {
    if (run.to_ms <= run.from_ms) continue;
    if (run.from_ms > covered) unrecorded(covered, run.from_ms);
    covered = std::max(covered, run.to_ms);
    if (covered >= end) return;
  }
  unrecorded(covered, std::max(end, covered + kUnrecordedMs));
}

}  // namespace

int64_t read_from(const ColumnGrid& grid, std::optional<int64_t> big_print) {
  return big_print ? grid.start() : grid.start() - kMedianWindowMs;
}

std::vector<Column> stored_columns(const Records& stored, const ColumnGrid& grid,
                                   std::optional<int64_t> big_print) {
  Recorder recorder(big_print);
  // A history that begins at the grid's end takes what the store had before it.
  recorder.restart(std::string(), grid.last_end());
  const int64_t from = read_from(grid, big_print);
  recorder.restore(stored, from);
  std::vector<Column> columns =
      recorder.columns(grid.first_end, grid.column_ms, grid.count, grid.last_end());
  if (columns.size() == grid.count) mark_unrecorded(stored.runs, from, grid, columns);
  return columns;
}

}  // namespace quire::history
