#pragma once
// The history between the recorder and the store on disk: the store is opened at setup as the
// command line says, handed what was recorded about once a second by a task of its own, and
// read back at every connect, so that a restart or a crash shows the minutes before it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quire/config.hpp"
#include "quire/gui/pending.hpp"
#include "quire/history_writer.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::gui {

struct AppState;

// How often what was recorded goes to the store. A kill -9 loses this and the transaction under
// way at most.
inline constexpr std::chrono::milliseconds kStoreEvery{1'000};

// The store the command line asks for, or null: off, or refused (said in one WARN line).
std::shared_ptr<history::StoreWriter> open_history_store(const Args& args);

// Hands the store, every kStoreEvery, what each history recorded since the last time. Runs
// until cancelled, or the store failed; ends at once without a store.
rt::Task<void> store_background(std::shared_ptr<AppState> state);
void start_storing(rt::Executor executor, std::shared_ptr<AppState> state);
// Hands the store what each history recorded since the last second, and what waits in the
// inbox.
rt::Task<void> store_now(std::shared_ptr<AppState> state);
// At exit: store_now, and the writer given kStoreAtExit to write what waits.
void finish_storing(rt::Executor executor, std::shared_ptr<AppState> state);
inline constexpr std::chrono::seconds kStoreAtExit{2};

// A read of the store, asked of its thread and answered there.
struct StoredRead : Pending<history::StoreResult<history::Records>> {
  std::string symbol;
};

// Asks the store's thread for [from_ms, to_ms) of `symbol`; answer() waits for it without a
// worker.
std::shared_ptr<StoredRead> ask_store(history::StoreWriter& store, std::string symbol,
                                      int64_t from_ms, int64_t to_ms);
rt::Task<history::StoreResult<history::Records>> answer(std::shared_ptr<StoredRead> read);

// The hour of the symbol the command line names, asked for at once, so that the store reads it
// while the window is being built; the first connect to that symbol restores it.
void read_ahead(AppState& state);

// The symbol's stored records within the longest span the view shows and before what its
// history holds itself, given to that history. start_restoring runs it as a task of its own, so
// that a connect never waits for the store: what it restores comes before the history's own
// records whenever it lands.
rt::Task<void> restore_history(std::shared_ptr<AppState> state, std::string symbol);
void start_restoring(rt::Executor executor, std::shared_ptr<AppState> state, std::string symbol);

}  // namespace quire::gui
