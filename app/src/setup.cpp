#include <utility>

#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/gui.hpp"
#include "quire/gui/history_commands.hpp"
#include "quire/gui/history_storing.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/gui/relays.hpp"
#include "quire/log.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::gui {

rt::Task<void> auto_connect(shell::AppHandle app, std::shared_ptr<AppState> state,
                            std::string symbol) {
  std::string normalized = normalize_symbol(symbol);
  if (normalized.empty()) co_return;
  const uint64_t epoch = state->connection_epoch.load();
  Status status = co_await connect_inner(app, state, normalized);
  if (status) co_return;
  log::get(log::kGui)->error("Auto-connect failed: {}", status.error());
  // A gateway that is not up yet (or restarting) is what --reconnect waits out.
  if (state->args.reconnect) {
    co_await start_reconnecting(std::move(app), std::move(state), std::move(normalized), false,
                                epoch);
  }
}

Status setup(shell::AppHandle app, rt::Executor executor, const Args& args, StateSlot slot) {
  if (!slot) return make_error("No place to keep the application state");
  std::shared_ptr<AppState> state = make_app_state(args);
  state->history_store = open_history_store(args);
  // Opened once the writer made the file ours.
  if (state->history_store)
    state->history_reader = history::start_reader(state->history_store->file());
  read_ahead(*state);
  *slot = state;
  // When the page falls behind, only the newest book frame still matters, and of the trades
  // only those the tape can show plus the one before them, whose price colours the oldest row.
  app->limit_backlog(kEventDepthUpdate, 1);
  app->limit_backlog(kEventTradeUpdate, kTapeRows + 1);
  // A trade may wait up to one ladder beat for the next frame and share its rendering: on a
  // moving book every rendering then carries a frame and the trades since the last one, and a
  // trade on a still book shows one beat later at most.
  app->allow_delay(kEventTradeUpdate, kFramePeriod);
  // Recording runs from the start, whether the view is ever opened or not.
  start_recording(app, executor, state);
  start_storing(executor, state);
  if (args.history) {
    Status told = app->emit(kEventViewOptions, commands::view_options(*state).dump());
    if (!told) {
      log::get(log::kGui)->warn("The history view will not open at start: {}", told.error());
    }
  }
  if (args.symbol && !normalize_symbol(*args.symbol).empty()) {
    // Not awaited and not tracked: the window opens while the gateway is being reached.
    rt::spawn_detached(executor, auto_connect(std::move(app), std::move(state), *args.symbol),
                       log_failure("Auto-connect"));
  }
  return Status{};
}

}  // namespace quire::gui
