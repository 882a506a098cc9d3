#include "quire/gui/history_commands.hpp"

#include <utility>

#include "quire/gui/app_state.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/relays.hpp"

namespace quire::gui::commands {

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

rt::Task<Result<HistorySnapshot>> open_history(std::shared_ptr<AppState> state,
                                               int64_t span_seconds, uint64_t column_ms) {
  if (span_seconds < kMinHistorySpanSeconds || span_seconds > kMaxHistorySpanSeconds) {
    co_return make_error("span_seconds must be from " + std::to_string(kMinHistorySpanSeconds) +
                         " to " + std::to_string(kMaxHistorySpanSeconds));
  }
  const int64_t span_ms = span_seconds * 1000;
  if (column_ms > static_cast<uint64_t>(span_ms)) {
    co_return make_error("column_ms must not exceed the span (" + std::to_string(span_ms) + " ms)");
  }
  // Columns of whole beats: the book is sampled once a beat.
  const int64_t beat = kFramePeriod.count();
  const int64_t width =
      std::max<int64_t>(1, (static_cast<int64_t>(column_ms) + beat - 1) / beat) * beat;

  HistorySnapshot snapshot;
  snapshot.column_ms = width;
  {
    auto desk = co_await state->history.lock();
    record_waiting(state->history_inbox, desk->histories);
    // Before the first connect there is no history: an empty one answers for it.
    const history::Recorder none(state->args.big_print);
    const history::Recorder* current = desk->histories.current();
    const history::Recorder& recorder = current != nullptr ? *current : none;
    const int64_t now = unix_ms_now();
    const int64_t last_end = now / width * width;
    int64_t first_end = last_end - ((span_ms + width - 1) / width - 1) * width;
    // A column that ended before the history began has nothing to show.
    const std::optional<int64_t> from = recorder.complete_from();
    if (from && *from >= first_end) first_end = *from / width * width + width;
    snapshot.symbol = recorder.symbol();
    snapshot.epoch = recorder.epoch();
    snapshot.big_print = recorder.big_print_now();
    snapshot.big_print_auto = recorder.big_print_auto();
    if (from && first_end <= last_end) {
      const auto count = static_cast<std::size_t>((last_end - first_end) / width + 1);
      snapshot.columns = recorder.columns(first_end, width, count, last_end);
    }
    desk->view = HistoryView{width, last_end + width};
    if (!snapshot.columns.empty()) {
      desk->last_sent = snapshot.columns.back();
    } else {
      desk->last_sent.reset();
    }
  }
  // The recording task now waits for the first column's end.
  state->history_inbox.bell()->ring();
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

}  // namespace quire::gui::commands
