// Asking the live connection for one stream again, depth or trades, while the other goes on.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <asio/this_coro.hpp>

#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/relays.hpp"
#include "quire/ibkr.hpp"
#include "quire/log.hpp"
#include "quire/rt/spawn.hpp"
#include "task_slots.hpp"

namespace quire::gui {

namespace {

struct OpenFeeds {
  LiveFeeds feeds;
  ibkr::ClientPtr client;
};

// The live connection to `symbol` while its gateway link is open.
rt::Task<std::optional<OpenFeeds>> open_feeds(AppState& state, std::string symbol) {
  std::optional<LiveFeeds> feeds;
  {
    auto live = co_await state.live.lock();
    feeds = *live;
  }
  if (!feeds || feeds->symbol != symbol) co_return std::nullopt;
  ibkr::ClientPtr client = feeds->client.lock();
  if (!client || !client->is_connected()) co_return std::nullopt;
  co_return OpenFeeds{std::move(*feeds), std::move(client)};
}

// Another receiver of the live connection's shutdown signal, taken before anything new starts:
// a stop routine that runs from here on ends whatever is started on it.
rt::Task<std::optional<rt::WatchReceiver>> shutdown_receiver(AppState& state) {
  auto stop_tx = co_await state.stop_tx.lock();
  if (!*stop_tx) co_return std::nullopt;
  co_return (*stop_tx)->subscribe();
}

}  // namespace

rt::Task<Status> renew_depth(shell::AppHandle app, std::shared_ptr<AppState> state,
                             std::string symbol, bool lost, std::optional<uint64_t> task_epoch) {
  rt::Executor executor = co_await asio::this_coro::executor;
  auto connect_guard = co_await state->connect_lock.lock();
  std::optional<OpenFeeds> open = co_await open_feeds(*state, symbol);
  std::optional<rt::WatchReceiver> shutdown;
  if (open) shutdown = co_await shutdown_receiver(*state);
  if (!open || !shutdown) {
    // Connecting anew for the user's depth change replaces what a reconnect would have done.
    // Decided here, under the connect lock, where the connection cannot drop between the look
    // and the connect: a reconnect waiting for the lock is cancelled, and the relays of the
    // connection gone start none after it. A reconnect or renewal task calling keeps its own.
    if (!task_epoch) co_await stop_reconnecting(*state);
    co_return co_await connect_locked(std::move(app), std::move(state), std::move(symbol),
                                      task_epoch);
  }

  // Calls that come meanwhile wait on connect_lock and then find their depth asked for.
  if (const auto left =
          open->feeds.depth_since + ibkr::kMinRequestLife - std::chrono::steady_clock::now();
      left.count() > 0) {
    co_await rt::sleep_for(left);
  }

  std::size_t display_depth = 0;
  {
    auto depth = co_await state->depth.lock();
    display_depth = *depth;
  }
  const int32_t asked = open->feeds.depth_rows;
  const int32_t rows = std::max(depth_as_rows(display_depth), state->args.ibkr_rows);
  const std::optional<int32_t> cap = state->row_caps->cap(symbol);
  if (!lost && (rows <= asked || (cap && asked >= *cap))) {
    auto stored = co_await state->ibkr_rows.lock();
    *stored = asked;
    co_return Status{};
  }

  co_await stop_relay(state->depth_task);
  {
    DepthBook fresh(symbol, state->args.depth_rows);
    auto book = co_await state->book.lock();
    *book = std::move(fresh);
  }
  {
    auto stored = co_await state->ibkr_rows.lock();
    *stored = rows;
  }
  log::get(log::kGui)->info("Asking for {} depth rows of {} on the live connection", rows, symbol);
  // A request sent is live until the gateway says otherwise; the dead one's state must not
  // make the new relay ask yet again.
  if (lost) open->feeds.health->waiting(Stream::Depth, std::chrono::system_clock::now());
  rt::Receiver<DepthUpdate> depth_rx = ibkr::subscribe_depth(executor, open->client, symbol, rows,
                                                             open->feeds.health, state->row_caps);
  const auto since = std::chrono::steady_clock::now();
  // Under the connect lock, on the connection that stays: its reconnects keep their say. A
  // renewal task keeps the epoch it began with, as connect_locked does.
  const uint64_t epoch = task_epoch.value_or(state->connection_epoch.load());
  rt::Task<void> relay = ibkr_background(app, state, std::move(depth_rx), std::move(*shutdown),
                                         epoch, open->feeds.health);
  co_await start_relay(state->depth_task, executor, std::move(relay),
                       log_failure("Depth relay for " + symbol));
  {
    auto live = co_await state->live.lock();
    if (*live && (*live)->symbol == symbol) {
      (*live)->depth_rows = rows;
      (*live)->depth_since = since;
    }
  }
  co_return Status{};
}

rt::Task<void> renew_trades(shell::AppHandle app, std::shared_ptr<AppState> state,
                            std::string symbol) {
  rt::Executor executor = co_await asio::this_coro::executor;
  auto connect_guard = co_await state->connect_lock.lock();
  std::optional<OpenFeeds> open = co_await open_feeds(*state, symbol);
  if (!open) co_return;
  std::optional<rt::WatchReceiver> shutdown = co_await shutdown_receiver(*state);
  if (!shutdown) co_return;

  co_await stop_relay(state->trade_task);
  log::get(log::kGui)->info("Asking for the trades of {} again on the live connection", symbol);
  // As for depth; the feed says so itself when the request must wait its turn.
  open->feeds.health->waiting(Stream::Trades, std::chrono::system_clock::now());
  rt::Receiver<ibkr::TradeUpdate> trade_rx = ibkr::subscribe_trades(
      executor, open->client, symbol, open->feeds.health, state->tick_ledger);
  rt::Task<void> relay =
      ibkr_trades_background(app, std::move(trade_rx), std::move(*shutdown), state);
  co_await start_relay(state->trade_task, executor, std::move(relay),
                       trade_relay_failed(open->feeds.health, symbol));
}

namespace {

// Trades first: with the connection gone that does nothing, and the depth stream's renewal then
// connects anew, trades included.
rt::Task<void> renew_lost(shell::AppHandle app, std::shared_ptr<AppState> state, std::string symbol,
                          LostStreams lost, uint64_t epoch) {
  if (lost.trades) co_await renew_trades(app, state, symbol);
  if (lost.depth) {
    Status status = co_await renew_depth(app, state, symbol, true, epoch);
    if (!status) {
      log::get(log::kGui)->warn("Asking for the depth of {} again failed: {}", symbol,
                                status.error());
    }
  }
}

}  // namespace

rt::Task<void> start_renewing(shell::AppHandle app, std::shared_ptr<AppState> state,
                              std::string symbol, LostStreams lost, uint64_t epoch) {
  std::string doing = "Asking again for the streams of " + symbol;
  std::function<rt::Task<void>(uint64_t)> start = [app, state, symbol, lost](uint64_t same) {
    return renew_lost(app, state, symbol, lost, same);
  };
  // A renewal leaves the connection in place, so the epoch stays.
  co_await replace_reconnect(*state, epoch, EpochOfTask::Same, std::move(start), std::move(doing));
}

}  // namespace quire::gui
