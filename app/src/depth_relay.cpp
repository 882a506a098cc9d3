#include <chrono>
#include <string>
#include <utility>

#include "depth_report.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/gui/relays.hpp"
#include "quire/log.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/ticker.hpp"

namespace quire::gui {

namespace {

using Clock = std::chrono::steady_clock;

// One frame from the book as it stands, cut to the display depth. One lock at a time: depth,
// then book, then metrics.
rt::Task<DepthUpdatePayload> build_frame(AppState& state) {
  std::size_t depth = 0;
  {
    auto display = co_await state.depth.lock();
    depth = *display;
  }
  DepthUpdatePayload frame;
  {
    auto book = co_await state.book.lock();
    frame.bids = DepthBook::aggregate(book->bids, depth, true);
    frame.asks = DepthBook::aggregate(book->asks, depth, false);
    frame.best_bid = book->best_bid();
    frame.best_ask = book->best_ask();
    frame.update_count = book->update_count;
  }
  if (frame.best_bid && frame.best_ask) frame.spread = *frame.best_ask - *frame.best_bid;
  MetricsSnapshot figures;
  {
    auto metrics = co_await state.metrics.lock();
    figures = metrics->update(frame.bids, frame.asks, frame.best_bid);
  }
  frame.pressure = figures.pressure;
  frame.pressure_z = figures.pressure_z;
  frame.cumulative_delta = figures.cumulative_delta;
  frame.upticks = figures.upticks;
  frame.downticks = figures.downticks;
  co_return frame;
}

// The feed is gone: tell the page the connection is down. The relays and their handles stay
// as they are until the next connect or disconnect. Gives the symbol of the connection.
rt::Task<std::string> report_stream_end(shell::Shell& app, AppState& state) {
  log::get(log::kGui)->info("IBKR depth stream ended");
  {
    auto connected = co_await state.connected.lock();
    *connected = false;
  }
  std::optional<std::string> symbol;
  {
    auto stored = co_await state.symbol.lock();
    symbol = *stored;
  }
  int32_t rows = 0;
  {
    auto stored = co_await state.ibkr_rows.lock();
    rows = *stored;
  }
  (void)app.emit(kEventConnectionStatus,
                 to_json_text(to_json(ConnectionStatusPayload{false, symbol, rows})));
  co_return symbol.value_or(std::string());
}

rt::Task<std::string> current_symbol(AppState& state) {
  auto stored = co_await state.symbol.lock();
  co_return stored->value_or(std::string());
}

// Tells the page whether its data is current. The feed reports with no lock of ours held, so the
// relay picks the change up on its beat.
void report_health(shell::Shell& app, const FeedHealth& health, const std::string& symbol) {
  (void)app.emit(kEventFeedStatus, to_json_text(to_json(feed_status(health.current(), symbol))));
}

}  // namespace

rt::Task<void> ibkr_background(shell::AppHandle app, std::shared_ptr<AppState> state,
                               rt::Receiver<DepthUpdate> depth_rx, rt::WatchReceiver shutdown,
                               std::shared_ptr<FeedHealth> health) {
  auto bell = rt::Bell::make();
  shutdown.attach(bell);
  depth_rx.attach(bell);
  rt::Ticker ticker(kFramePeriod);
  bool dirty = false;
  // A signal whose sender went away while still false can never turn true; watching it further
  // would only wake the loop for nothing.
  bool watching_shutdown = true;
  bool oversize_reported = false;
  uint64_t health_seen = 0;
  bool resubscribing = false;
  DepthReport report;

  // Sources are looked at in a fixed order every round: the signal, then the depth changes,
  // then the beat. Whatever is ready is handled before the loop waits again.
  for (;;) {
    if (watching_shutdown) {
      const rt::WatchPoll signal = shutdown.poll();
      if (signal != rt::WatchPoll::Unchanged) {
        if (shutdown.borrow()) {
          log::get(log::kGui)->info("IBKR background task shutting down");
          co_return;
        }
        if (signal == rt::WatchPoll::Closed) watching_shutdown = false;
        continue;
      }
    }

    rt::TryRecv<DepthUpdate> next = depth_rx.try_recv();
    if (next.state == rt::TryRecv<DepthUpdate>::State::Item) {
      {
        auto book = co_await state->book.lock();
        book->apply(std::move(*next.item));
        report.applied(*book, *next.item);  // its position, side and operation are intact
      }
      dirty = true;
      continue;
    }
    if (next.state == rt::TryRecv<DepthUpdate>::State::Closed) {
      const std::string symbol = co_await report_stream_end(*app, *state);
      if (health) {
        // The feed says why before it lets go of the channel; an end it did not explain is the
        // stream's own.
        if (health->current().state != FeedState::Ended) health->ended("the depth stream ended");
        report_health(*app, *health, symbol);
      }
      state->history_inbox.live(unix_ms_now(), false);
      if (state->args.reconnect && !symbol.empty()) {
        co_await start_reconnecting(app, state, symbol, false);
      }
      co_return;
    }

    if (ticker.poll(Clock::now())) {
      if (health && health->generation() != health_seen) {
        health_seen = health->generation();
        const std::string symbol = co_await current_symbol(*state);
        report_health(*app, *health, symbol);
        state->history_inbox.live(unix_ms_now(), health->current().state == FeedState::Live);
        // Dead subscriptions on a live connection: asking again is the only way back.
        if (state->args.reconnect && !resubscribing && health->current().resubscribe &&
            !symbol.empty()) {
          resubscribing = true;
          co_await start_reconnecting(app, state, symbol, true);
        }
      }
      const bool depth_changed = state->depth_changed.exchange(false);
      if (!depth_changed && !dirty) continue;
      const DepthUpdatePayload frame = co_await build_frame(*state);
      report.framed(frame);
      std::string text = depth_update_text(frame);
      if (text.size() <= kMaxDepthFrameBytes) {
        (void)app->emit(kEventDepthUpdate, std::move(text));
      } else if (!oversize_reported) {
        oversize_reported = true;
        log::get(log::kGui)->error(
            "Depth frame of {} bytes exceeds the limit of {} bytes and is not sent; later such "
            "frames are dropped without a line",
            text.size(), kMaxDepthFrameBytes);
      }
      dirty = false;
      // After the frame went out: the page never waits for the history.
      co_await record_book(state);
      continue;
    }

    co_await bell->wait_until(ticker.deadline());
  }
}

}  // namespace quire::gui
