/*
 * Serves the history view: opening it, closing it and widening its window. Opening checks the
 * requested span and column width, then, under the history lock, records what waits in the inbox,
 * copies the finished columns from memory and notes in the desk which column is due next. Only
 * after that lock is released does it ask the store how far back its records go. Closing clears
 * the same desk fields under the same lock.
 */
#include "quire/gui/history_commands.hpp"

#include <utility>

#include "quire/gui/app_state.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_read.hpp"
#include "quire/gui/relays.hpp"
#include "quire/log.hpp"

namespace quire::gui {
namespace commands {

// big_print is written as null when the argument is not set, so the key is present either way.
nlohmann::ordered_json view_options(const AppState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["history"] = state.args.history;
  if (state.args.big_print) {
    out["big_print"] = *state.args.big_print;
  } else {
    out["big_print"] = nullptr;
  }
  return out;
}

}  // namespace commands

Result<int64_t> history_column_ms(int64_t span_seconds, uint64_t column_ms) {
  if (span_seconds < kMinHistorySpanSeconds || span_seconds > kMaxHistorySpanSeconds) {
    return make_error("span_seconds must be from " + std::to_string(kMinHistorySpanSeconds) +
                      " to " + std::to_string(kMaxHistorySpanSeconds));
  }
  const int64_t span_ms = span_seconds * 1000;
  // Compared as unsigned before the cast below, since a huge column_ms would turn negative as
  // int64_t.
  if (column_ms > static_cast<uint64_t>(span_ms)) {
    return make_error("column_ms must not exceed the span (" + std::to_string(span_ms) + " ms)");
  }
  // Columns of whole beats: the book is sampled once a beat.
  const int64_t beat = kFramePeriod.count();
  // Rounds up to whole beats, with at least one. If a beat were 100 ms, 250 would give (250 + 99)
  // / 100 = 3 beats, 300 ms, and 0 would give 100 ms.
  return std::max<int64_t>(1, (static_cast<int64_t>(column_ms) + beat - 1) / beat) * beat;
}

namespace commands {

rt::Task<Result<HistorySnapshot>> open_history(std::shared_ptr<AppState> state,
                                               int64_t span_seconds, uint64_t column_ms) {
  Result<int64_t> checked = history_column_ms(span_seconds, column_ms);
  if (!checked) co_return std::move(checked).take_error();
  const int64_t span_ms = span_seconds * 1000;
  const int64_t width = *checked;

  HistorySnapshot snapshot;
  snapshot.column_ms = width;
  HistoryReach reach;
  {
    auto desk = co_await state->history.lock();
    // Waiting items go in first, so the columns read below include them.
    record_waiting(state->history_inbox, desk->histories);
    // Before the first connect there is no history: an empty one answers for it.
    const history::Recorder none(state->args.big_print);
    const history::Recorder* current = desk->histories.current();
    const history::Recorder& recorder = current != nullptr ? *current : none;
    const int64_t now = unix_ms_now();
    // Column ends are multiples of the width. With a 60 s span, a width of 7000 and now at 100000,
    // last_end is 98000 and nine columns are needed, so first_end is 98000 - 8 * 7000 = 42000.
    const int64_t last_end = now / width * width;
    int64_t first_end = last_end - ((span_ms + width - 1) / width - 1) * width;
    // A column that ended before the history began has nothing to show.
    const std::optional<int64_t> from = recorder.complete_from();
    // Moves to the first column end strictly after the start of the history: 50000 gives 7 * 7000
    // + 7000 = 56000. This can pass last_end when the history began in the running column, and
    // then no columns are read.
    if (from && *from >= first_end) first_end = *from / width * width + width;
    snapshot.symbol = recorder.symbol();
    snapshot.epoch = recorder.epoch();
    snapshot.big_print = recorder.big_print_now();
    snapshot.big_print_auto = recorder.big_print_auto();
    reach = HistoryReach{from, recorder.recorded_until(), last_end};
    if (from && first_end <= last_end) {
      const auto count = static_cast<std::size_t>((last_end - first_end) / width + 1);
      snapshot.columns = recorder.columns(first_end, width, count, last_end);
    }
    // The next column due is the one now running, right after the last one in this snapshot.
    desk->view = HistoryView{width, last_end + width};
    if (!snapshot.columns.empty()) {
      desk->last_sent = snapshot.columns.back();
    } else {
      desk->last_sent.reset();
    }
  }
  // The recording task now waits for the first column's end.
  state->history_inbox.bell()->ring();
  std::optional<history::StoredSpan> stored;
  // Runs with the desk unlocked, so a slow read does not hold up recording. Only the span is used
  // here; a failed read is logged and the snapshot goes out with the reach of memory alone.
  if (state->history_reader && !snapshot.symbol.empty()) {
    history::StoreResult<StoredWindow> read = co_await read_stored(
        state->history_reader, snapshot.symbol, history::ColumnGrid{}, state->args.big_print);
    if (read) {
      stored = read->span;
    } else {
      log::get(log::kHistory)
          ->warn("History of {} not read from the store: {}", snapshot.symbol, read.error());
    }
  }
  set_reach(snapshot, reach, stored);
  co_return snapshot;
}

rt::Task<void> close_history(std::shared_ptr<AppState> state) {
  auto desk = co_await state->history.lock();
  desk->view.reset();
  desk->last_sent.reset();
}

rt::Task<Result<int>> widen_window(shell::Shell& app, std::string window, int by) {
  return app.resize_by(std::move(window), by);
}

}  // namespace commands
}  // namespace quire::gui
