#pragma once
// The recording task, and what the engine tells it. The relays drop what they see into the
// inbox; the task moves it into the histories and, while the view is open, sends a
// "history-column" per column.

#include <memory>
#include <string>

#include "quire/rt/runtime.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;

inline constexpr const char* kEventHistoryColumn = "history-column";

// The recording task: runs until cancelled. While the view is open it sends each column at its
// end, unless it shows what the column before it showed.
rt::Task<void> history_background(shell::AppHandle app, std::shared_ptr<AppState> state);
// Starts it for the whole run, with a failure report like every task of the program.
void start_recording(shell::AppHandle app, rt::Executor executor, std::shared_ptr<AppState> state);

// From the relays: the book as it stands now, and one print judged against it.
rt::Task<void> record_book(std::shared_ptr<AppState> state);
rt::Task<void> record_trade(std::shared_ptr<AppState> state, double price, int64_t size);

// A connection to `symbol` begins: from now on its history is the one recorded and shown. Kept
// from one connection to the next, and from one visit of the symbol to the next.
rt::Task<void> watch_history(std::shared_ptr<AppState> state, std::string symbol);

// Unix ms of the latest depth row the book took (or of the book's making, before any row).
rt::Task<int64_t> last_row_ms(std::shared_ptr<AppState> state);

}  // namespace quire::gui
