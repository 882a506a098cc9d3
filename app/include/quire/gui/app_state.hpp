#pragma once
// The one shared state record of the desktop application. Every mutable field has its own
// asynchronous lock so that a relay applying depth changes never waits behind, say, a
// get_state call; code holds one of these locks at a time, apart from get_state (all seven
// display fields, in declaration order) and the connect routine (connect_lock throughout).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quire/book.hpp"
#include "quire/config.hpp"
#include "quire/feed_health.hpp"
#include "quire/gui/history_desk.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_storing.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/history_reader.hpp"
#include "quire/history_writer.hpp"
#include "quire/ibkr.hpp"
#include "quire/metrics.hpp"
#include "quire/rt/mutex.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/rt/watch.hpp"
#include "quire/tick_ledger.hpp"

namespace quire::gui {

// The live connection as far as a stream asked for again on it alone needs it. The client is
// not kept alive from here: the feed tasks alone hold the connection open.
struct LiveFeeds {
  std::string symbol;
  std::weak_ptr<tws::Client> client;
  std::shared_ptr<FeedHealth> health;
  int32_t depth_rows = 0;                               // what the open depth request asked for
  std::chrono::steady_clock::time_point depth_since{};  // when it was made
};

struct AppState {
  // `tick_spacing`: the time kept between two tick-by-tick requests for one symbol.
  explicit AppState(Args options,
                    std::chrono::steady_clock::duration tick_spacing = kTickRequestSpacing);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  rt::Mutex<DepthBook> book;
  rt::Mutex<MetricsTracker> metrics;
  rt::Mutex<bool> connected;
  rt::Mutex<std::optional<std::string>> symbol;
  rt::Mutex<std::optional<CompanyInfoPayload>> company_info;
  rt::Mutex<int32_t> ibkr_rows;
  rt::Mutex<std::size_t> depth;
  // The sending end of the running connection's shutdown signal.
  rt::Mutex<std::optional<rt::WatchSender>> stop_tx;
  rt::Mutex<std::optional<rt::TaskHandle>> depth_task;
  rt::Mutex<std::optional<rt::TaskHandle>> trade_task;
  // The task that connects again after the connection ended by itself (--reconnect).
  rt::Mutex<std::optional<rt::TaskHandle>> reconnect_task;
  // Set by the connect routine once both relays run; cleared by the stop routine.
  rt::Mutex<std::optional<LiveFeeds>> live;
  // Which connection may still start a reconnect: a connect routine hands the value it finds
  // (or, for a reconnect or renewal task, the one that task began with) to its relays. Moved
  // on, under reconnect_task's lock, by every stop of the reconnects and by every reconnect
  // that starts, so a relay of a connection that was stopped or replaced can no longer bring
  // it back.
  std::atomic<uint64_t> connection_epoch{0};
  // Serialises connect routines; guards no value of its own.
  rt::Mutex<std::monostate> connect_lock;
  rt::Mutex<bool> stats_visible;
  rt::Mutex<bool> always_on_top;
  // Set when the display depth changed, so that the depth relay redraws a still book.
  std::atomic<bool> depth_changed{false};
  const Args args;
  // Every tick-by-tick request of this application, whatever connection it goes on.
  const std::shared_ptr<TickLedger> tick_ledger;
  // How many rows a side the gateway turned out to send, per symbol.
  const std::shared_ptr<ibkr::DepthRowCaps> row_caps;
  // The history: what the relays saw, waiting to be recorded, and every symbol's history with
  // the view.
  HistoryInbox history_inbox;
  rt::Mutex<HistoryDesk> history;
  // The history on disk, or null when it is kept in memory only. Set by setup before any task
  // starts, never changed afterwards.
  std::shared_ptr<history::StoreWriter> history_store;
  // Its reading connection, for the windows the view looks back at; null without a store (or
  // when it could not be opened). Set by setup like history_store.
  std::shared_ptr<history::StoreReader> history_reader;
  // The start-up symbol's stored hour, asked for at setup; taken by the first restore.
  std::atomic<std::shared_ptr<StoredRead>> history_read_ahead;
};

std::shared_ptr<AppState> make_app_state(const Args& args);
// For tests that are not about the gateway's 15 s: a shorter spacing of tick-by-tick requests.
std::shared_ptr<AppState> make_app_state(const Args& args,
                                         std::chrono::steady_clock::duration tick_spacing);

// A copy of the symbol stored, read under its lock.
rt::Task<std::optional<std::string>> current_symbol(AppState& state);

}  // namespace quire::gui
