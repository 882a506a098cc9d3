#include "page_events.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/gui/relays.hpp"
#include "quire/rt/bell.hpp"

namespace quire::gui {

rt::Task<void> ibkr_trades_background(shell::AppHandle app,
                                      rt::Receiver<ibkr::TradeUpdate> trade_rx,
                                      rt::WatchReceiver shutdown, std::shared_ptr<AppState> state) {
  auto bell = rt::Bell::make();
  shutdown.attach(bell);
  trade_rx.attach(bell);
  // See the depth relay: a signal closed while false is no longer watched.
  bool watching_shutdown = true;
  PageEvents page(*app, "trade relay");

  // The signal always before the next trade, so that trades still queued at shutdown are
  // never shown.
  for (;;) {
    if (watching_shutdown) {
      const rt::WatchPoll signal = shutdown.poll();
      if (signal != rt::WatchPoll::Unchanged) {
        if (shutdown.borrow()) co_return;
        if (signal == rt::WatchPoll::Closed) watching_shutdown = false;
        continue;
      }
    }

    rt::TryRecv<ibkr::TradeUpdate> next = trade_rx.try_recv();
    if (next.state == rt::TryRecv<ibkr::TradeUpdate>::State::Item) {
      page.emit(kEventTradeUpdate, to_json_text(ibkr::to_json(*next.item)));
      if (state) co_await record_trade(state, next.item->price, next.item->size);
      continue;
    }
    if (next.state == rt::TryRecv<ibkr::TradeUpdate>::State::Closed) co_return;

    co_await bell->wait();
  }
}

}  // namespace quire::gui
