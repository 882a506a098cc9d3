#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include <asio/this_coro.hpp>

#include "page_events.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/log.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::gui {

namespace {

// Seconds before attempt `attempt` (from 1): 1, 2, 4 ... capped, or 0, 1, 2 ... when the first
// attempt goes at once.
int wait_before(int attempt, bool at_once) {
  const int doublings = attempt - (at_once ? 2 : 1);
  if (doublings < 0) return 0;
  const int cap = static_cast<int>(kMaxReconnectWait.count());
  return doublings >= 5 ? cap : std::min(cap, 1 << doublings);
}

rt::Task<void> reconnect_loop(shell::AppHandle app, std::shared_ptr<AppState> state,
                              std::string symbol, bool at_once, uint64_t epoch) {
  auto log = log::get(log::kGui);
  PageEvents page(*app, "reconnect");
  for (int attempt = 1;; ++attempt) {
    for (int left = wait_before(attempt, at_once); left > 0; --left) {
      page.emit(kEventFeedStatus,
                to_json_text(to_json(reconnecting_status(symbol, left, attempt))));
      co_await rt::sleep_for(std::chrono::seconds(1));
    }
    log->info("Reconnecting to {} (attempt {})", symbol, attempt);
    // A cancel from stop_reconnecting() may land inside the connect routine; the caller's own
    // stop routine then clears whatever it had started, since the shutdown signal is stored
    // before either relay starts.
    Status status = co_await connect_inner(app, state, symbol, epoch);
    if (status) co_return;
    log->warn("Reconnect attempt {} to {} failed: {}", attempt, symbol, status.error());
  }
}

}  // namespace

rt::OnFailure log_failure(std::string doing) {
  return [doing = std::move(doing)](const std::string& error) {
    log::get(log::kGui)->error("{} failed: {}", doing, error);
  };
}

rt::Task<void> replace_reconnect(AppState& state, uint64_t epoch, EpochOfTask epoch_of_task,
                                 std::function<rt::Task<void>(uint64_t)> start, std::string doing) {
  rt::Executor executor = co_await asio::this_coro::executor;
  auto task = co_await state.reconnect_task.lock();
  // Decided under the lock that stop_reconnecting() moves the epoch under: a stop either comes
  // first and this connection has no say any more, or comes after and ends what starts here.
  if (state.connection_epoch.load() != epoch) co_return;
  const uint64_t mine =
      epoch_of_task == EpochOfTask::Next ? state.connection_epoch.fetch_add(1) + 1 : epoch;
  // Not joined: the old one may be the very connect routine that is about to stop our caller.
  if (*task) (*task)->cancel();
  *task = rt::spawn(executor, start(mine), log_failure(std::move(doing)));
}

rt::Task<void> start_reconnecting(shell::AppHandle app, std::shared_ptr<AppState> state,
                                  std::string symbol, bool at_once, uint64_t epoch) {
  std::string doing = "Reconnect to " + symbol;
  std::function<rt::Task<void>(uint64_t)> start = [app, state, symbol, at_once](uint64_t mine) {
    return reconnect_loop(app, state, symbol, at_once, mine);
  };
  co_await replace_reconnect(*state, epoch, EpochOfTask::Next, std::move(start), std::move(doing));
}

rt::Task<void> stop_reconnecting(AppState& state) {
  auto task = co_await state.reconnect_task.lock();
  state.connection_epoch.fetch_add(1);
  if (std::optional<rt::TaskHandle> handle = std::exchange(*task, std::nullopt)) {
    handle->cancel();
    co_await handle->join();
  }
}

}  // namespace quire::gui
