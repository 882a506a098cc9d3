/*
 * Keeps the recorded history in a store on disk and brings it back. A background task hands new
 * records to the writer at each tick, and finish_storing() does so a last time at exit and waits
 * for the writes. In the other direction, read_ahead() may start a read early, and
 * restore_history() uses it or asks for its own, then merges the result into the recorder.
 * Recorders are touched only under the history lock, and a null store turns these steps into
 * no-ops.
 */
#include "quire/gui/history_storing.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/log.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/rt/ticker.hpp"

namespace quire::gui {
namespace {

// Taking the records removes them from the recorder's unwritten ones, so they are handed on at
// once; an empty batch is not queued.
void put_unwritten(history::Recorder& recorder, history::StoreWriter& store, int64_t now_ms) {
  history::Records records = recorder.take_unwritten(now_ms);
  if (!records.empty()) store.put(recorder.symbol(), std::move(records));
}

}  // namespace

// Null means memory only: storing is switched off, no file path could be found, or the store did
// not start. The functions below test for it.
std::shared_ptr<history::StoreWriter> open_history_store(const Args& args) {
  if (!args.history_store) return nullptr;
  std::optional<std::filesystem::path> file = history::default_store_file();
  if (!file) {
    log::get(log::kHistory)
        ->warn(
            "History store: neither XDG_DATA_HOME nor HOME is an absolute path; the history is "
            "kept "
            "in memory only");
    return nullptr;
  }
  std::shared_ptr<history::StoreWriter> store = history::start_store(*file, args.history_days);
  if (store) log::get(log::kHistory)->info("History kept in {}", file->string());
  return store;
}

rt::Task<void> store_background(std::shared_ptr<AppState> state) {
  if (!state->history_store) co_return;
  history::StoreWriter& store = *state->history_store;
  // The first tick comes one full period after the start.
  rt::Ticker ticker(kStoreEvery, rt::Ticker::Clock::now() + kStoreEvery);
  for (;;) {
    co_await ticker.tick();
    // Ends the task for good once the writer no longer stores.
    if (!store.storing()) co_return;
    // Locked anew in each round, so the desk is free while the task waits for the next tick.
    auto desk = co_await state->history.lock();
    const int64_t now = unix_ms_now();
    // A symbol left since the last beat still has its last moments to give.
    for (history::Recorder& recorder : desk->histories) put_unwritten(recorder, store, now);
  }
}

void start_storing(rt::Executor executor, std::shared_ptr<AppState> state) {
  if (!state->history_store) return;
  rt::spawn_detached(executor, store_background(std::move(state)),
                     log_failure("Storing the history"));
}

std::shared_ptr<StoredRead> ask_store(history::StoreWriter& store, std::string symbol,
                                      int64_t from_ms, int64_t to_ms) {
  auto read = std::make_shared<StoredRead>();
  // Copied before the symbol is moved into the read below. restore_history() compares it to tell
  // whose records these are.
  read->symbol = symbol;
  // The callback holds its own reference, so the result has somewhere to go even if the caller
  // drops the read.
  auto deliver = [read](history::StoreResult<history::Records> result) {
    read->set(std::move(result));
  };
  store.read(std::move(symbol), from_ms, to_ms, std::move(deliver));
  return read;
}

rt::Task<void> store_now(std::shared_ptr<AppState> state) {
  if (!state->history_store) co_return;
  auto desk = co_await state->history.lock();
  // Prints wait in the inbox until the next sample of the book, which may never come.
  record_waiting(state->history_inbox, desk->histories);
  const int64_t now = unix_ms_now();
  for (history::Recorder& recorder : desk->histories) {
    put_unwritten(recorder, *state->history_store, now);
  }
}

void finish_storing(rt::Executor executor, std::shared_ptr<AppState> state) {
  if (!state || !state->history_store) return;
  // Blocks until the last records are handed over; waiting for the writer before that would miss
  // them. The wait itself is limited to kStoreAtExit, so a slow disk cannot hold up the exit
  // without end.
  rt::block_on(executor, store_now(state));
  if (!state->history_store->wait_written(kStoreAtExit)) {
    log::get(log::kHistory)->warn("History store: the last records were not written before exit");
  }
}

rt::Task<history::StoreResult<history::Records>> answer(std::shared_ptr<StoredRead> read) {
  return take<history::StoreResult<history::Records>>(std::move(read));
}

// Starts the read before the history for the symbol exists. The symbol is normalized first so that
// it can match the one restore_history() is given.
void read_ahead(AppState& state) {
  if (!state.history_store || !state.args.symbol) return;
  std::string symbol = normalize_symbol(*state.args.symbol);
  if (symbol.empty()) return;
  const int64_t now = unix_ms_now();
  state.history_read_ahead.store(
      ask_store(*state.history_store, std::move(symbol), now - history::kLongestSpanMs, now + 1));
}

rt::Task<void> restore_history(std::shared_ptr<AppState> state, std::string symbol) {
  if (!state->history_store) co_return;
  const int64_t from = unix_ms_now() - history::kLongestSpanMs;
  // Only what lies before the history in memory: at a reconnect that is older than the span.
  std::optional<int64_t> until;
  {
    auto desk = co_await state->history.lock();
    if (const history::Recorder* recorder = desk->histories.find(symbol)) {
      until = recorder->complete_from();
    }
  }
  // Takes the early read out of the state, so it serves one restore at most. It is dropped even
  // when the symbol differs or nothing needs restoring.
  std::shared_ptr<StoredRead> ahead = state->history_read_ahead.exchange(nullptr);
  // Stops when the history has no start yet or already reaches back over the span. If the span
  // were an hour and it were 10:00, a start at 9:40 would ask for 9:00 to 9:40, and a start at
  // 8:50 would ask for nothing.
  if (!until || *until <= from) co_return;
  // The history restores only what lies before its own records, so an hour read ahead, up to
  // the start, serves as well as a read now.
  if (!ahead || ahead->symbol != symbol) {
    ahead = ask_store(*state->history_store, symbol, from, *until);
  }
  history::StoreResult<history::Records> stored = co_await answer(ahead);
  if (!stored) {
    log::get(log::kHistory)
        ->warn("History of {} not read from the store: {}", symbol, stored.error());
    co_return;
  }
  if (stored->empty()) co_return;
  auto desk = co_await state->history.lock();
  // Looked up again, because the lock was released during the read and the symbol's history may
  // have been dropped meanwhile.
  history::Recorder* recorder = desk->histories.find(symbol);
  if (recorder == nullptr) co_return;
  // At a reconnect the hour is often restored already: the read then holds only the quote and
  // health in force, which the history takes nothing of.
  const std::optional<history::Restored> took = recorder->restore(*stored);
  if (!took) co_return;
  // The restored records make the history larger, so the limits are applied again under the same
  // lock.
  desk->histories.bound();
  log::get(log::kHistory)
      ->info("History of {} restored from the store: {} runs, {} prints", symbol, took->runs,
             took->prints);
}

void start_restoring(rt::Executor executor, std::shared_ptr<AppState> state, std::string symbol) {
  if (!state->history_store) return;
  // Built before the symbol is moved into the task on the next line.
  std::string doing = "Restoring the history of " + symbol;
  rt::spawn_detached(executor, restore_history(std::move(state), std::move(symbol)),
                     log_failure(std::move(doing)));
}

}  // namespace quire::gui
