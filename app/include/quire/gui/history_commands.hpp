#pragma once
// The history view's commands. They read the histories under AppState's `history` lock, so a
// long snapshot holds up the recording task, never a depth row.

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quire/gui/history_snapshot.hpp"
#include "quire/history.hpp"
#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;

// The spans open_history accepts, in seconds.
inline constexpr int64_t kMinHistorySpanSeconds = 1;
inline constexpr int64_t kMaxHistorySpanSeconds = history::kLongestSpanMs / 1000;

// The column width for a span: column_ms rounded up to whole beats of the depth relay, or why
// the two do not go together.
Result<int64_t> history_column_ms(int64_t span_seconds, uint64_t column_ms);

namespace commands {

nlohmann::ordered_json view_options(const AppState& state);
// The watched symbol's history of the last `span_seconds` in columns of `column_ms` (rounded up
// to the depth relay's beat), and from then on a "history-column" per column.
rt::Task<Result<HistorySnapshot>> open_history(std::shared_ptr<AppState> state,
                                               int64_t span_seconds, uint64_t column_ms);
rt::Task<void> close_history(std::shared_ptr<AppState> state);
// Lends the history view `by` pixels of width (gives them back when negative) and answers what
// the window's width took (Shell::resize_by).
rt::Task<Result<int>> widen_window(shell::Shell& app, std::string window, int by);

}  // namespace commands

}  // namespace quire::gui
