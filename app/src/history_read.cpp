/*
 * Answers a request for a past window of history by joining columns from the store with columns
 * from memory. read_history() lays out a grid of columns, takes the recent part from the recorder
 * under the history lock, releases it, and has the store's reader thread build the older part.
 * join_delta() then shifts the older running totals to meet the recent ones, and set_reach()
 * reports how far the history extends in both directions. Without a store, memory alone answers.
 */
#include "quire/gui/history_read.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "quire/gui/app_state.hpp"
#include "quire/gui/history_commands.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/pending.hpp"
#include "quire/log.hpp"

namespace quire::gui {
namespace {

using history::ColumnGrid;
using ReadResult = history::StoreResult<StoredWindow>;

// The first of the grid's columns that begins at or after `t` (count when none).
std::size_t first_from(const ColumnGrid& grid, int64_t t) {
  // Rounds up to a column start. With columns of 1000 ms, a t 2500 ms past the start gives (2500 +
  // 999) / 1000 = 3, and exactly 2000 gives 2.
  const int64_t ahead = t - grid.start();
  if (ahead <= 0) return 0;
  const int64_t k = (ahead + grid.column_ms - 1) / grid.column_ms;
  // Capped at count, which callers take to mean that no column qualifies.
  return static_cast<std::size_t>(std::min<int64_t>(k, static_cast<int64_t>(grid.count)));
}

// The first of the grid's columns that ends after `t`.
std::size_t first_ending_after(const ColumnGrid& grid, int64_t t) {
  // Ending after t is the same as beginning at t - width + 1 or later in whole milliseconds. With
  // a grid from 0, a width of 1000 and t at 2000, first_from gets 1001 and returns 2: column 1
  // ends exactly at 2000 and is left out.
  return first_from(grid, t - grid.column_ms + 1);
}

// On the reader's thread.
ReadResult read_window(history::Store& store, const std::string& symbol, ColumnGrid grid,
                       std::optional<int64_t> big_print) {
  history::StoreResult<std::optional<history::StoredSpan>> span = store.span(symbol);
  if (!span) return std::move(span).take_error();
  StoredWindow out;
  out.span = *span;
  // A symbol without records, or a request for no columns, still returns the span, which is all
  // some callers need.
  if (!*span || grid.count == 0) return out;
  const std::size_t skip = first_ending_after(grid, (*span)->oldest_ms);
  if (skip == grid.count) return out;
  // Start and count change together, so the grid's last end stays where it was while the columns
  // that ended before the oldest record drop out.
  grid.first_end += static_cast<int64_t>(skip) * grid.column_ms;
  grid.count -= skip;
  history::StoreResult<history::Records> records =
      store.read(symbol, history::read_from(grid, big_print), grid.last_end());
  if (!records) return std::move(records).take_error();
  out.columns = history::stored_columns(*records, grid, big_print);
  return out;
}

std::shared_ptr<Pending<ReadResult>> post_read(history::StoreReader& reader, std::string symbol,
                                               ColumnGrid grid, std::optional<int64_t> big_print) {
  // Shared by the posted job and the waiting caller, so the job has a valid place for its result
  // even if the caller is gone by then.
  auto pending = std::make_shared<Pending<ReadResult>>();
  reader.post([pending, symbol = std::move(symbol), grid, big_print](history::Store& store) {
    pending->set(read_window(store, symbol, grid, big_print));
  });
  return pending;
}

int64_t negated(int64_t v) {
  // Negating the lowest int64_t overflows, so it becomes the highest value instead.
  return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -v;
}

// The delta of the stored columns counts from the read's start; moved so that it runs on into
// the delta of the columns from memory.
void join_delta(std::vector<history::Column>& stored, const std::vector<history::Column>& recent) {
  if (stored.empty() || recent.empty()) return;
  // Takes the trades of the first recent column back out of its delta, giving the total just
  // before it. With a delta of 120 and signed volumes of +30 and -10, before is 100; if the last
  // stored delta is 40, every stored column moves up by 60 and the last one ends at 100.
  int64_t before = recent.front().delta;
  for (const history::Column::Trade& t : recent.front().trades) {
    before = saturating_add(before, negated(history::signed_volume(t.side, t.size)));
  }
  const int64_t by = saturating_add(before, negated(stored.back().delta));
  for (history::Column& c : stored) c.delta = saturating_add(c.delta, by);
}

}  // namespace

rt::Task<ReadResult> read_stored(std::shared_ptr<history::StoreReader> reader, std::string symbol,
                                 ColumnGrid grid, std::optional<int64_t> big_print) {
  std::shared_ptr<Pending<ReadResult>> pending =
      post_read(*reader, std::move(symbol), grid, big_print);
  co_return co_await take(std::move(pending));
}

void set_reach(HistorySnapshot& snapshot, const HistoryReach& memory,
               const std::optional<history::StoredSpan>& stored) {
  std::optional<int64_t> oldest = memory.complete_from;
  std::optional<int64_t> newest = memory.recorded_until;
  if (stored) {
    // The earlier start wins, and a missing bound in memory falls back to the stored one. The
    // newest bound below works the same way with the later time.
    oldest = std::min(oldest.value_or(stored->oldest_ms), stored->oldest_ms);
    if (stored->newest_ms)
      newest = std::max(newest.value_or(*stored->newest_ms), *stored->newest_ms);
  }
  snapshot.oldest_ms = oldest;
  snapshot.newest_ms.reset();
  if (newest) {
    const int64_t w = snapshot.column_ms;
    // Clamped first, so the rounding below works on a bounded value.
    const int64_t t = std::clamp(*newest, -history::kMaxTime, history::kMaxTime);
    // Rounds up to a column end on both sides of zero, as integer division cuts toward zero. With
    // a width of 1000, 2500 gives 3000 and -2500 gives -2000.
    const int64_t end = t >= 0 ? (t + w - 1) / w * w : -(-t / w * w);
    // The running column has not ended, so the live edge caps the result: 2500 recorded with a
    // live edge of 2000 gives 2000.
    snapshot.newest_ms = std::min(end, memory.live_edge);
  }
}

namespace commands {

rt::Task<Result<HistorySnapshot>> read_history(std::shared_ptr<AppState> state, uint64_t end_ms,
                                               int64_t span_seconds, uint64_t column_ms) {
  Result<int64_t> checked = history_column_ms(span_seconds, column_ms);
  if (!checked) co_return std::move(checked).take_error();
  // Checked while still unsigned, so the casts to int64_t below cannot turn it negative.
  if (end_ms > static_cast<uint64_t>(history::kMaxTime)) {
    co_return make_error("end_ms must be from 0 to " + std::to_string(history::kMaxTime));
  }
  const int64_t width = *checked;
  const int64_t span_ms = span_seconds * 1000;
  const int64_t live_edge = unix_ms_now() / width * width;
  // Rounded down to a column end and never past the last finished column.
  const int64_t last_end = std::min(static_cast<int64_t>(end_ms) / width * width, live_edge);
  const auto count = static_cast<std::size_t>((span_ms + width - 1) / width);
  const ColumnGrid grid{last_end - static_cast<int64_t>(count - 1) * width, width, count};
  const bool store = state->history_reader != nullptr;

  HistorySnapshot snapshot;
  snapshot.column_ms = width;
  HistoryReach reach;
  reach.live_edge = live_edge;
  // The grid's columns from this one on come from memory.
  std::size_t first_recent = count;
  std::vector<history::Column> recent;
  {
    auto desk = co_await state->history.lock();
    record_waiting(state->history_inbox, desk->histories);
    const history::Recorder none(state->args.big_print);
    const history::Recorder* current = desk->histories.current();
    const history::Recorder& recorder = current != nullptr ? *current : none;
    snapshot.symbol = recorder.symbol();
    snapshot.epoch = recorder.epoch();
    snapshot.big_print = recorder.big_print_now();
    snapshot.big_print_auto = recorder.big_print_auto();
    reach.complete_from = recorder.complete_from();
    reach.recorded_until = recorder.recorded_until();
    // With a grid from 0, a width of 1000 and memory complete from 2500, a store makes memory
    // start at column 3, while without one it starts at column 2, which it holds only in part.
    // With nothing in memory first_recent stays at count, leaving the whole grid to the store.
    if (reach.complete_from) {
      // With a store behind it, memory serves the columns it holds whole, the store those it
      // holds in part; without one, memory serves every column it holds any of.
      first_recent = store ? first_from(grid, *reach.complete_from)
                           : first_ending_after(grid, *reach.complete_from);
      if (first_recent < count) {
        recent = recorder.columns(grid.first_end + static_cast<int64_t>(first_recent) * width,
                                  width, count - first_recent, last_end);
      }
    }
  }

  std::optional<history::StoredSpan> stored;
  std::vector<history::Column> older;
  if (store && !snapshot.symbol.empty()) {
    // Covers exactly the columns before first_recent, so the two sources neither overlap nor leave
    // a gap. When memory serves them all, this grid is empty and the read only fetches the span.
    const ColumnGrid before{grid.first_end, width, first_recent};
    ReadResult read =
        co_await read_stored(state->history_reader, snapshot.symbol, before, state->args.big_print);
    if (read) {
      stored = read->span;
      older = std::move(read->columns);
    } else {
      log::get(log::kHistory)
          ->warn("History of {} not read from the store: {}", snapshot.symbol, read.error());
    }
  }
  // Stored columns take the epoch of the snapshot they are sent in.
  for (history::Column& c : older) c.epoch = snapshot.epoch;
  // Has to come before the moves below, which empty both vectors.
  join_delta(older, recent);
  snapshot.columns = std::move(older);
  snapshot.columns.insert(snapshot.columns.end(), std::make_move_iterator(recent.begin()),
                          std::make_move_iterator(recent.end()));
  set_reach(snapshot, reach, stored);
  co_return snapshot;
}

}  // namespace commands

}  // namespace quire::gui
