#pragma once
// The history between the recorder and the store on disk: the store is opened at setup as the
// command line says, handed what was recorded about once a second by a task of its own, and
// read back at every connect, so that a restart or a crash shows the minutes before it.

#include <cstdint>
#include <memory>
#include <string>

#include "quire/config.hpp"
#include "quire/history_writer.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::gui {

struct AppState;

// How often what was recorded goes to the store. A kill -9 loses this and the transaction under
// way at most.
inline constexpr std::chrono::milliseconds kStoreEvery{1'000};

// The store the command line asks for, or null: off, or refused (said in one WARN line).
std::shared_ptr<history::StoreWriter> open_history_store(const Args& args);

// Hands the store, every kStoreEvery, what the histories recorded since the last time: the
// symbol watched now, and the one watched before it when it changed. Runs until cancelled;
// ends at once without a store.
rt::Task<void> store_background(std::shared_ptr<AppState> state);
void start_storing(rt::Executor executor, std::shared_ptr<AppState> state);

// [from_ms, to_ms) of `symbol` read on the store's thread; the task waits without a worker.
rt::Task<history::StoreResult<history::Records>> read_stored(
    std::shared_ptr<history::StoreWriter> store, std::string symbol, int64_t from_ms,
    int64_t to_ms);

// The symbol's stored records within the longest span the view shows, given to its history.
rt::Task<void> restore_history(std::shared_ptr<AppState> state, std::string symbol);

}  // namespace quire::gui
