#include <chrono>
#include <string>
#include <utility>

#include "depth_report.hpp"
#include "page_events.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/gui/relays.hpp"
#include "quire/log.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/spawn.hpp"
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
rt::Task<std::string> report_stream_end(PageEvents& page, AppState& state) {
  log::get(log::kGui)->info("IBKR depth stream ended");
  {
    auto connected = co_await state.connected.lock();
    *connected = false;
  }
  std::optional<std::string> symbol = co_await current_symbol(state);
  int32_t rows = 0;
  {
    auto stored = co_await state.ibkr_rows.lock();
    rows = *stored;
  }
  page.emit(kEventConnectionStatus,
            to_json_text(to_json(ConnectionStatusPayload{false, symbol, rows})));
  co_return symbol.value_or(std::string());
}

// Tells the page whether its data is current. The feed reports with no lock of ours held, so the
// relay picks the change up on its beat. Returns the text sent.
std::string report_health(PageEvents& page, const FeedHealth& health, const std::string& symbol) {
  const FeedStatusPayload status = feed_status(health, symbol);
  page.emit(kEventFeedStatus, to_json_text(to_json(status)));
  return status.text;
}

// Dead subscriptions on a live connection, stream by stream.
LostStreams resubscribe_asked(const FeedHealth& health) {
  return LostStreams{health.current(Stream::Depth).resubscribe,
                     health.current(Stream::Trades).resubscribe};
}

// The connection is over: its depth stream ended, its health says it ended (a feed or the
// trade relay failed), or this relay failed. All three take this one road: the page is told,
// with why; the trade relay is stopped, so that the feed tasks let go of the gateway
// connection; with --reconnect a reconnect starts. `page` is the relay's, which outlives this.
rt::Task<void> end_connection(shell::AppHandle app, std::shared_ptr<AppState> state,
                              std::shared_ptr<FeedHealth> health, uint64_t epoch,
                              PageEvents& page) {
  const std::string symbol = co_await report_stream_end(page, *state);
  if (health) {
    // The feed says why before it lets go of the channel; an end it did not explain is the
    // stream's own.
    if (health->current(Stream::Depth).state != FeedState::Ended) {
      health->ended("the depth stream ended");
    }
    (void)report_health(page, *health, symbol);
  }
  // Not live from the last row on, not from when the silence was noticed.
  state->history_inbox.stop(co_await last_row_ms(state));
  {
    // Still this connection's: a new connect stops (and awaits) this relay before it stores
    // its own. The sender stays for the stop routine, which sends again.
    auto stop_tx = co_await state->stop_tx.lock();
    if (*stop_tx) (*stop_tx)->send(true);
  }
  if (state->args.reconnect && !symbol.empty()) {
    co_await start_reconnecting(app, state, symbol, false, epoch);
  }
}

rt::Task<void> relay_depth(shell::AppHandle app, std::shared_ptr<AppState> state,
                           rt::Receiver<DepthUpdate> depth_rx, rt::WatchReceiver shutdown,
                           uint64_t epoch, std::shared_ptr<FeedHealth> health, PageEvents& page) {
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
  std::string health_text;  // the status last sent, for a count-down that moves with the clock
  bool resubscribing = false;
  bool row_seen = false;
  DepthReport report;
  // The text of the last frame the page took. A frame that would draw exactly that again (a
  // depth change that shows the same levels, a balanced book whose figures stand still) is not
  // sent: the page would render it for nothing.
  std::string shown;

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
      if (!row_seen) {
        // The history is live again from this connection's first row (or this request's).
        row_seen = true;
        if (!health || health->current(Stream::Depth).state == FeedState::Live) {
          state->history_inbox.live(unix_ms_now(), true);
        }
      }
      {
        auto book = co_await state->book.lock();
        book->apply(std::move(*next.item));
        report.applied(*book, *next.item);  // its position, side and operation are intact
      }
      dirty = true;
      continue;
    }
    if (next.state == rt::TryRecv<DepthUpdate>::State::Closed) {
      co_await end_connection(app, state, health, epoch, page);
      co_return;
    }

    if (ticker.poll(Clock::now())) {
      // An advisory the data did not follow counts from here, as a change like any other.
      if (health) health->settle();
      if (health && health->counting_down() && health->generation() == health_seen) {
        // The seconds left change without a change of state: sent when the text does.
        const std::string symbol = (co_await current_symbol(*state)).value_or(std::string());
        if (feed_status(*health, symbol).text != health_text) {
          health_text = report_health(page, *health, symbol);
        }
      }
      if (health && health->generation() != health_seen) {
        health_seen = health->generation();
        if (health->current(Stream::Depth).state == FeedState::Ended) {
          co_await end_connection(app, state, health, epoch, page);
          co_return;
        }
        const std::string symbol = (co_await current_symbol(*state)).value_or(std::string());
        health_text = report_health(page, *health, symbol);
        // Dated as the health dates it: a code's time, not the beat that settled it.
        // Live only once a row came: a change of the trades' state says nothing of depth.
        const FeedCondition depth = health->current(Stream::Depth);
        if (depth.state != FeedState::Live || row_seen) {
          state->history_inbox.live(unix_ms(depth.since), depth.state == FeedState::Live);
        }
        // Dead subscriptions on a live connection: asking again is the only way back, each
        // stream alone so that the other goes on.
        const LostStreams lost = resubscribe_asked(*health);
        if (!lost.depth && !lost.trades) resubscribing = false;  // a later loss asks again
        if (state->args.reconnect && !resubscribing && (lost.depth || lost.trades) &&
            !symbol.empty()) {
          resubscribing = true;
          co_await start_renewing(app, state, symbol, lost, epoch);
        }
      }
      const bool depth_changed = state->depth_changed.exchange(false);
      if (!depth_changed && !dirty) continue;
      const DepthUpdatePayload frame = co_await build_frame(*state);
      report.framed(frame);
      std::string text = depth_update_text(frame);
      if (text == shown) {
        // Nothing the page would draw differently; the statistics took the beat all the same.
      } else if (text.size() <= kMaxDepthFrameBytes) {
        if (page.emit(kEventDepthUpdate, text)) shown = std::move(text);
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

}  // namespace

rt::Task<void> ibkr_background(shell::AppHandle app, std::shared_ptr<AppState> state,
                               rt::Receiver<DepthUpdate> depth_rx, rt::WatchReceiver shutdown,
                               uint64_t epoch, std::shared_ptr<FeedHealth> health) {
  // One for the relay's whole life, its end included: a refusal is logged once.
  PageEvents page(*app, "depth relay");
  auto relaying =
      relay_depth(app, state, std::move(depth_rx), std::move(shutdown), epoch, health, page);
  auto guarded = rt::failure_of(std::move(relaying));
  const Status relayed = co_await std::move(guarded);
  if (relayed) co_return;
  const std::string symbol = (co_await current_symbol(*state)).value_or(std::string());
  log::get(log::kGui)->error("Depth relay for {} failed: {}", symbol, relayed.error());
  if (!health) health = std::make_shared<FeedHealth>(symbol);
  health->ended("the depth relay failed: " + relayed.error());
  co_await end_connection(app, state, health, epoch, page);
}

}  // namespace quire::gui
