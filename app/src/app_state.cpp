/*
 * Builds the state object that the commands, the connect routine and the relays share through one
 * shared_ptr, and reads the current symbol out of it under its lock.
 */
#include "quire/gui/app_state.hpp"

#include <string_view>
#include <utility>

namespace quire::gui {

// Members initialise in declaration order, not in the order written here: those that read options
// must be declared before args, which moves it away, and history, which reads args.big_print,
// after args.
AppState::AppState(Args options, std::chrono::steady_clock::duration tick_spacing)
    : book(DepthBook(std::string_view{})),
      metrics(MetricsTracker{}),
      connected(false),
      symbol(std::nullopt),
      company_info(std::nullopt),
      ibkr_rows(options.ibkr_rows),
      depth(options.depth),
      stop_tx(std::nullopt),
      depth_task(std::nullopt),
      trade_task(std::nullopt),
      reconnect_task(std::nullopt),
      live(std::nullopt),
      connect_lock(std::monostate{}),
      stats_visible(true),
      always_on_top(false),
      args(std::move(options)),
      tick_ledger(std::make_shared<TickLedger>(tick_spacing)),
      row_caps(std::make_shared<ibkr::DepthRowCaps>()),
      history(HistoryDesk(args.big_print)) {}

std::shared_ptr<AppState> make_app_state(const Args& args) {
  return std::make_shared<AppState>(args);
}

std::shared_ptr<AppState> make_app_state(const Args& args,
                                         std::chrono::steady_clock::duration tick_spacing) {
  return std::make_shared<AppState>(args, tick_spacing);
}

// Copied while the lock is held, so the caller gets a value of its own and no lock; empty until a
// connect has stored a symbol, and still set after a disconnect.
rt::Task<std::optional<std::string>> current_symbol(AppState& state) {
  auto stored = co_await state.symbol.lock();
  co_return *stored;
}

}  // namespace quire::gui
