#pragma once
// The one shared state record of the desktop application. Every mutable field has its own
// asynchronous lock so that a relay applying depth changes never waits behind, say, a
// get_state call; code holds one of these locks at a time, apart from get_state (all seven
// display fields, in declaration order) and the connect routine (connect_lock throughout).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quire/book.hpp"
#include "quire/config.hpp"
#include "quire/gui/history.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/metrics.hpp"
#include "quire/rt/mutex.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/rt/watch.hpp"

namespace quire::gui {

struct AppState {
  explicit AppState(Args options);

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
  // Serialises connect routines; guards no value of its own.
  rt::Mutex<std::monostate> connect_lock;
  rt::Mutex<bool> stats_visible;
  rt::Mutex<bool> always_on_top;
  // Set when the display depth changed, so that the depth relay redraws a still book.
  std::atomic<bool> depth_changed{false};
  const Args args;
  // The history: what the relays saw, waiting to be recorded, and the recorder with the view.
  HistoryInbox history_inbox;
  rt::Mutex<HistoryDesk> history;
};

std::shared_ptr<AppState> make_app_state(const Args& args);

}  // namespace quire::gui
