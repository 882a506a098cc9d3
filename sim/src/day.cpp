// The day's events (timeline.hpp) on one connection. Events change what the connection's
// streams may send; the streams themselves check stream_held() before every row.

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <sstream>
#include <vector>

#include "session.hpp"
#include "wire_texts.hpp"

namespace quire::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Cancelling a timer ends the wait in wait_while_held(), which tests the flags again; a stream
// that is still held simply goes back to waiting.
void wake_streams(Session& s) {
  for (auto* streams : {&s.depth_streams, &s.tick_streams}) {
    for (auto& [id, control] : *streams) control->timer.cancel();
  }
}

void notice(Session& s, int32_t code, const std::string& text) {
  log_session(s, "notice " + std::to_string(code));
  send_error(s, -1, code, text);
}

// Callers loop over this copy of the ids, so their loops don't depend on the map that
// stop_stream() is given.
std::vector<int32_t> ids_of(const std::map<int32_t, std::shared_ptr<StreamControl>>& streams) {
  std::vector<int32_t> ids;
  for (const auto& [id, control] : streams) ids.push_back(id);
  return ids;
}

// No error goes out per id here: the 1101 notice sent just before the call tells the client that
// its subscriptions are gone.
void drop_subscriptions(Session& s) {
  for (const int32_t id : ids_of(s.depth_streams)) {
    stop_stream(s.depth_streams, id);
    log_depth_lines(s, id, "dropped");
  }
  for (const int32_t id : ids_of(s.tick_streams)) {
    stop_stream(s.tick_streams, id);
    log_session(s, "ticks id " + std::to_string(id) + ": dropped");
  }
}

// Each open request gets the error with its id, and nothing more flows on it; it stays open.
void take_data(Session& s) {
  for (auto* streams : {&s.depth_streams, &s.tick_streams}) {
    for (auto& [id, control] : *streams) {
      log_session(s, "error 10197 for id " + std::to_string(id));
      send_error(s, id, 10197, kCompetingSessionText);
      // No event in live_through() clears this, so a restored link or the end of a silence doesn't
      // bring the stream back.
      control->muted = true;
    }
  }
}

// Depth only: tick streams carry on. Each request gets its error before its stream is stopped.
void halt_depth(Session& s) {
  for (const int32_t id : ids_of(s.depth_streams)) {
    log_session(s, "error 316 for id " + std::to_string(id));
    send_error(s, id, 316, kHaltedText);
    stop_stream(s.depth_streams, id);
    log_depth_lines(s, id, "halted");
  }
}

void live_through(const SessionPtr& sp, const TimelineEvent& e) {
  Session& s = *sp;
  std::ostringstream line;
  line << "event " << event_label(e);
  if (e.seconds > 0.0) line << " for " << e.seconds << " s";
  log_session(s, line.str());
  switch (e.kind) {
    case DayEvent::kLinkLost:
      s.link_lost = true;
      notice(s, 1100, kLinkLostText);
      break;
    case DayEvent::kLinkLostDataFlows:
      // Same notice as kLinkLost, but link_lost stays as it was, so this event holds no rows.
      notice(s, 1100, kLinkLostText);
      break;
    case DayEvent::kLinkRestoredDataLost:
      s.link_lost = false;
      notice(s, 1101, kLinkRestoredDataLostText);
      drop_subscriptions(s);
      break;
    case DayEvent::kLinkRestoredDataKept:
      s.link_lost = false;
      notice(s, 1102, kLinkRestoredDataKeptText);
      break;
    // Another farm's outage is news to a client, not a reason for these stocks' data to stop.
    case DayEvent::kFarmBroken:
      if (e.farm == kStocksFarm) s.farm_broken = true;
      notice(s, 2103, farm_broken_text(e.farm));
      break;
    case DayEvent::kFarmOk:
      if (e.farm == kStocksFarm) s.farm_broken = false;
      notice(s, 2104, farm_ok_text(e.farm));
      break;
    case DayEvent::kCompetingSession:
      take_data(s);
      break;
    case DayEvent::kDepthHalted:
      halt_depth(s);
      break;
    case DayEvent::kRestart:
      restart_gateway(s.server, e.seconds);
      break;
    case DayEvent::kSilence:
      // Holds the streams without any notice to the client.
      s.silent = true;
      break;
    case DayEvent::kSilenceEnd:
      s.silent = false;
      break;
  }
  // Comes after the switch so that woken streams test the flags this event has just set.
  wake_streams(s);
}

// Takes the pointer by value, so the coroutine's own copy keeps the session reachable across
// waits.
asio::awaitable<void> run_day(SessionPtr s) {
  const Clock::time_point start = Clock::now();
  for (const TimelineEvent& e : s->server->options.events) {
    // Times count from the start, not from the previous event, so delays don't add up: events at 2
    // and 5 wait until 2 s and 5 s after it. A time already past fires at once.
    s->day_timer.expires_at(
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(e.at)));
    std::error_code ec;
    co_await s->day_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The wait's error code is not looked at; after a cancelled wait too, live() alone decides
    // whether the day goes on.
    if (!live(*s)) co_return;
    live_through(s, e);
  }
}

}  // namespace

void start_day(const SessionPtr& s) {
  ServerState& server = *s->server;
  if (server.options.events.empty()) return;
  if (server.options.events_once && server.day_taken) {
    log_session(*s, "no events: another connection lived the day");
    return;
  }
  // Set before the coroutine is spawned, so with events_once a later connection finds the day
  // taken.
  server.day_taken = true;
  log_session(*s, "day of " + std::to_string(server.options.events.size()) + " events begins");
  asio::co_spawn(s->socket.get_executor(), run_day(s), end_session_on_exception(s));
}

// The first three flags hold every stream of the session, muted just this one.
bool stream_held(const Session& s, const StreamControl& c) {
  return s.link_lost || s.farm_broken || s.silent || c.muted;
}

asio::awaitable<void> wait_while_held(Session& s, StreamControl& c) {
  while (live(s) && !c.stopped && stream_held(s, c)) {
    // This deadline never arrives: only a cancel, as in wake_streams(), ends the wait. It comes
    // back as an error code, not an exception, and the loop condition decides what follows.
    c.timer.expires_at(asio::steady_timer::time_point::max());
    std::error_code ec;
    co_await c.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace quire::sim
