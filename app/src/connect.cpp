#include <algorithm>
#include <chrono>
#include <utility>

#include <asio/this_coro.hpp>

#include "context.hpp"
#include "page_events.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_storing.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/gui/relays.hpp"
#include "quire/ibkr.hpp"
#include "quire/log.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/rt/watch.hpp"
#include "task_slots.hpp"

namespace quire::gui {

rt::Task<Status> connect_inner(shell::AppHandle app, std::shared_ptr<AppState> state,
                               std::string symbol, std::optional<uint64_t> epoch) {
  auto connect_guard = co_await state->connect_lock.lock();
  co_return co_await connect_locked(std::move(app), std::move(state), std::move(symbol), epoch);
}

// One field lock at a time, each released before the feed is called, an event goes out or a
// task starts.
rt::Task<Status> connect_locked(shell::AppHandle app, std::shared_ptr<AppState> state,
                                std::string symbol, std::optional<uint64_t> task_epoch) {
  rt::Executor executor = co_await asio::this_coro::executor;
  PageEvents page(*app, "connect routine");
  // Read under the connect lock, after the caller stopped or started the reconnects. A task
  // that a stop cancels keeps its own: read here, a stop's epoch could reach relays that run
  // on until the stop routine ends them.
  const uint64_t epoch = task_epoch.value_or(state->connection_epoch.load());
  co_await disconnect_inner(state);

  state->depth_changed.store(false);
  {
    DepthBook fresh(symbol, state->args.depth_rows);
    auto book = co_await state->book.lock();
    *book = std::move(fresh);
  }
  {
    auto metrics = co_await state->metrics.lock();
    *metrics = MetricsTracker{};
  }
  {
    auto stored = co_await state->symbol.lock();
    *stored = symbol;
  }
  {
    auto company = co_await state->company_info.lock();
    company->reset();
  }
  // Kept through a failed attempt and a reconnect: the time without data shows as a gap.
  co_await watch_history(state, symbol);
  start_restoring(executor, state, symbol);

  Result<ibkr::ClientPtr> opened = co_await ibkr::connect(state->args);
  if (!opened) co_return make_error("IBKR connect failed: " + opened.error());
  ibkr::ClientPtr client = std::move(opened).value();

  if (std::optional<ibkr::CompanyInfo> info = co_await ibkr::fetch_company_info(*client, symbol)) {
    CompanyInfoPayload payload{std::move(info->long_name), std::move(info->industry),
                               std::move(info->category)};
    {
      auto company = co_await state->company_info.lock();
      *company = payload;
    }
    page.emit(kEventCompanyInfo, to_json_text(to_json(payload)));
  }

  std::size_t display_depth = 0;
  {
    auto depth = co_await state->depth.lock();
    display_depth = *depth;
  }
  const int32_t rows = std::max(depth_as_rows(display_depth), state->args.ibkr_rows);
  {
    auto stored = co_await state->ibkr_rows.lock();
    *stored = rows;
  }

  // Shared by both feed tasks, which report into it, and the depth relay, which shows it.
  auto health = std::make_shared<FeedHealth>(symbol);
  rt::Receiver<DepthUpdate> depth_rx =
      ibkr::subscribe_depth(executor, client, symbol, rows, health, state->row_caps);
  const auto depth_since = std::chrono::steady_clock::now();
  rt::Receiver<ibkr::TradeUpdate> trade_rx =
      ibkr::subscribe_trades(executor, client, symbol, health, state->tick_ledger);

  {
    auto connected = co_await state->connected.lock();
    *connected = true;
  }
  page.emit(kEventConnectionStatus,
            to_json_text(to_json(ConnectionStatusPayload{true, symbol, rows})));
  if (app->has_window(kMainWindow)) {
    (void)app->set_title(kMainWindow, symbol + " " + std::string(kProductName));
  }

  auto [stop_sender, trade_shutdown] = rt::watch(false);
  rt::WatchReceiver depth_shutdown = stop_sender.subscribe();
  {
    auto stop_tx = co_await state->stop_tx.lock();
    *stop_tx = std::move(stop_sender);
  }

  rt::Task<void> depth_relay =
      ibkr_background(app, state, std::move(depth_rx), std::move(depth_shutdown), epoch, health);
  co_await start_relay(state->depth_task, executor, std::move(depth_relay),
                       log_failure("Depth relay for " + symbol));
  rt::Task<void> trade_relay =
      ibkr_trades_background(app, std::move(trade_rx), std::move(trade_shutdown), state);
  co_await start_relay(state->trade_task, executor, std::move(trade_relay),
                       trade_relay_failed(health, symbol));

  {
    auto live = co_await state->live.lock();
    *live = LiveFeeds{symbol, client, std::move(health), rows, depth_since};
  }

  // From here on only the feed tasks keep the gateway connection open.
  client.reset();
  co_return Status{};
}

rt::Task<void> disconnect_inner(std::shared_ptr<AppState> state) {
  {
    auto live = co_await state->live.lock();
    live->reset();
  }
  {
    auto stop_tx = co_await state->stop_tx.lock();
    if (std::optional<rt::WatchSender> sender = std::exchange(*stop_tx, std::nullopt)) {
      sender->send(true);
    }
  }
  co_await stop_relay(state->depth_task);
  co_await stop_relay(state->trade_task);
  {
    auto connected = co_await state->connected.lock();
    *connected = false;
  }
  state->history_inbox.stop(unix_ms_now());
}

}  // namespace quire::gui
