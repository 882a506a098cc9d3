#pragma once
// Columns of the past built from the store's records alone, for a window of time the history in
// memory no longer holds, or never held (an earlier run, an earlier day).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quire/history.hpp"
#include "quire/history_records.hpp"

namespace quire::history {

// A stretch this long with nothing resting on either side was not recorded (Quire was not
// running, or died): while anything rests the store gets its runs every second.
inline constexpr int64_t kUnrecordedMs = 1'000;

// `count` columns of `column_ms`, the first ending at `first_end`.
struct ColumnGrid {
  int64_t first_end = 0;
  int64_t column_ms = 0;
  std::size_t count = 0;

  int64_t start() const { return first_end - column_ms; }
  int64_t last_end() const {
    return first_end + static_cast<int64_t>(count == 0 ? 0 : count - 1) * column_ms;
  }
};

// Where a store read for `grid` begins: at its first column, or with a fixed threshold absent
// (`big_print`, as for Recorder), the big-print median's window before it.
int64_t read_from(const ColumnGrid& grid, std::optional<int64_t> big_print);

// The columns of `grid` from `stored`, the store's read of [read_from(grid), grid's end). A
// column that a stretch of kUnrecordedMs or more without any run touches is not live; so is
// every column of a window that holds no record. The columns' epoch is the caller's to set.
std::vector<Column> stored_columns(const Records& stored, const ColumnGrid& grid,
                                   std::optional<int64_t> big_print);

}  // namespace quire::history
