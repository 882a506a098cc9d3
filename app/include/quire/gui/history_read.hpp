#pragma once
// Looking back: a window of the watched symbol's history anywhere in what memory and the store
// hold. Memory serves the columns it holds whole; the store's reading thread reads only the
// window asked for (and the big-print median's minutes before it) and builds its columns
// there, so that neither the history lock nor a worker waits for SQLite.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quire/gui/history_snapshot.hpp"
#include "quire/history.hpp"
#include "quire/history_reader.hpp"
#include "quire/history_window.hpp"
#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::gui {

struct AppState;

// What the store holds of a symbol, and the columns of a grid built from it.
struct StoredWindow {
  std::optional<history::StoredSpan> span;
  // Those of the grid's columns that end after the oldest stored time.
  std::vector<history::Column> columns;
};

// Reads on `reader`'s thread; an empty grid reads the span alone.
rt::Task<history::StoreResult<StoredWindow>> read_stored(
    std::shared_ptr<history::StoreReader> reader, std::string symbol, history::ColumnGrid grid,
    std::optional<int64_t> big_print);

// How far the history in memory reaches, as of the end of the latest whole column.
struct HistoryReach {
  std::optional<int64_t> complete_from;
  std::optional<int64_t> recorded_until;
  int64_t live_edge = 0;
};

// The snapshot's oldest_ms and newest_ms from what memory and the store hold.
void set_reach(HistorySnapshot& snapshot, const HistoryReach& memory,
               const std::optional<history::StoredSpan>& stored);

namespace commands {

// The columns of `column_ms` (rounded up as open_history rounds it) that cover the
// `span_seconds` before `end_ms` (Unix ms), the last ending at end_ms rounded down to a whole
// column, or at the live edge when end_ms lies past it. Columns that end before the oldest
// time held are left out. Neither the live columns nor the open view change.
rt::Task<Result<HistorySnapshot>> read_history(std::shared_ptr<AppState> state, uint64_t end_ms,
                                               int64_t span_seconds, uint64_t column_ms);

}  // namespace commands

}  // namespace quire::gui
