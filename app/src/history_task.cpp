#include "quire/gui/history_task.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "page_events.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_json.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::gui {

namespace {

using Clock = std::chrono::steady_clock;

// A column goes out this long after its end, so that a sample or a print stamped just before
// the end, still on its way from a relay, is in it.
constexpr int64_t kColumnGraceMs = 25;

// Sends every column of the open view that has ended by `now`. After a long stall (a machine
// that slept) the columns the view can no longer show are skipped. Gives when the next column
// is due, or nullopt when the view is closed.
std::optional<int64_t> send_due_columns(PageEvents& page, HistoryDesk& desk, int64_t now) {
  if (!desk.view) return std::nullopt;
  HistoryView& view = *desk.view;
  const int64_t span = history::kLongestSpanMs;
  if (now - view.next_end > span) {
    view.next_end += (now - view.next_end - span) / view.column_ms * view.column_ms;
  }
  const history::Recorder* recorder = desk.histories.current();
  while (view.next_end + kColumnGraceMs <= now) {
    std::vector<history::Column> columns;
    if (recorder != nullptr) {
      columns = recorder->columns(view.next_end, view.column_ms, 1, view.next_end);
    }
    view.next_end += view.column_ms;
    if (columns.empty()) continue;
    history::Column& column = columns.front();
    if (desk.last_sent && column.same_picture(*desk.last_sent)) continue;
    page.emit(kEventHistoryColumn, to_json_text(to_json(column)));
    desk.last_sent = std::move(column);
  }
  return view.next_end + kColumnGraceMs;
}

}  // namespace

rt::Task<void> history_background(shell::AppHandle app, std::shared_ptr<AppState> state) {
  std::shared_ptr<rt::Bell> bell = state->history_inbox.bell();
  PageEvents page(*app, "history task");
  for (;;) {
    std::optional<int64_t> due;
    int64_t now = 0;
    {
      auto desk = co_await state->history.lock();
      record_waiting(state->history_inbox, desk->histories);
      now = unix_ms_now();
      due = send_due_columns(page, *desk, now);
    }
    if (due) {
      const auto wait = std::chrono::milliseconds(std::max<int64_t>(*due - now, 0));
      co_await bell->wait_until(Clock::now() + wait);
    } else {
      co_await bell->wait();
    }
  }
}

void start_recording(shell::AppHandle app, rt::Executor executor, std::shared_ptr<AppState> state) {
  rt::spawn_detached(executor, history_background(std::move(app), std::move(state)),
                     log_failure("Recording the history"));
}

rt::Task<void> record_book(std::shared_ptr<AppState> state) {
  history::BookSample sample;
  {
    auto book = co_await state->book.lock();
    sample = history::sample_book(*book);
  }
  state->history_inbox.book(unix_ms_now(), std::move(sample));
}

rt::Task<void> record_trade(std::shared_ptr<AppState> state, double price, int64_t size) {
  std::optional<double> bid;
  std::optional<double> ask;
  {
    auto book = co_await state->book.lock();
    bid = book->best_bid();
    ask = book->best_ask();
  }
  state->history_inbox.trade(unix_ms_now(),
                             HistoryTrade{price, size, history::aggressor_side(price, bid, ask)});
}

rt::Task<void> watch_history(std::shared_ptr<AppState> state, std::string symbol) {
  auto desk = co_await state->history.lock();
  // What waits was seen before the switch: it belongs to the symbol watched until now.
  record_waiting(state->history_inbox, desk->histories);
  const history::Recorder* before = desk->histories.current();
  const bool same = before != nullptr && before->symbol() == symbol;
  desk->histories.watch(symbol, unix_ms_now());
  if (!same) desk->last_sent.reset();
}

rt::Task<int64_t> last_row_ms(std::shared_ptr<AppState> state) {
  DepthBook::Clock::time_point last{};
  {
    auto book = co_await state->book.lock();
    last = book->last_update;
  }
  const auto ago =
      std::chrono::duration_cast<std::chrono::milliseconds>(DepthBook::coarse_now() - last);
  co_return unix_ms_now() - std::max<int64_t>(ago.count(), 0);
}

}  // namespace quire::gui
