/*
 * Plays a recorded session back to a client in place of the simulated market. A request is looked
 * up by symbol in the server's replay catalog; contract details go out at once, while depth and
 * trades become a coroutine that paces the recorded messages. The session's stream map and that
 * coroutine share one StreamControl, through which a stream is held or stopped while it runs. The
 * coroutine reads the recorded messages in place, so the catalog has to stay loaded and unchanged
 * while streams run.
 */
#include "replay_serve.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "replay.hpp"
#include "wire_texts.hpp"

namespace quire::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Between two turns of a looping stream, so that a stream of one instant does not spin.
constexpr int64_t kLoopGapUs = 1'000;
// Messages sent before the stream lets the writer and the other connections run.
constexpr std::size_t kBurst = 256;

// The result points into the catalog and is null for an unknown symbol. Callers still test the
// list they need, since a symbol may have trades but no depth.
const ReplaySymbol* find_symbol(const Session& s, const std::string& symbol) {
  const auto& symbols = s.server->replay->symbols;
  auto it = symbols.find(symbol);
  return it == symbols.end() ? nullptr : &it->second;
}

void unknown(Session& s, int32_t id, const std::string& symbol, const char* what) {
  log_session(s, "no " + std::string(what) + " recorded for '" + symbol + "': error 200 for id " +
                     std::to_string(id));
  send_error(s, id, 200, kNoSecurityText);
}

// At speed 2, a message recorded 3,000,000 us after the request is due 1.5 s after start. The
// speed must be above zero, which the caller checks first.
Clock::time_point due_at(Clock::time_point start, int64_t after_us, double speed) {
  const double scaled = static_cast<double>(after_us) / speed;
  return start + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double, std::micro>(scaled));
}

// Sends the stream's messages at their recorded times since the request, scaled by the speed.
// A looping depth stream announces each new turn with error 317, so the client empties its book
// before the recorded opening inserts build it again.
asio::awaitable<void> run_replay_stream(SessionPtr s, std::shared_ptr<StreamControl> control,
                                        int32_t id, const ReplayStream* stream, bool depth,
                                        std::string tag) {
  const Options& o = s->server->options;
  Clock::time_point start = Clock::now();
  const asio::any_io_executor executor = s->socket.get_executor();
  int64_t turn_start_us = 0;
  uint64_t sent = 0;
  std::size_t next = 0;
  bool ended = false;
  // Asked again after each suspension, because the session can end or the stream be stopped while
  // the coroutine waits.
  const auto running = [&] { return live(*s) && !control->stopped; };
  while (running()) {
    if (stream_held(*s, *control)) {
      // The recording does not move on while held: its pace resumes where it stopped.
      const Clock::time_point held_from = Clock::now();
      co_await wait_while_held(*s, *control);
      // Moving the start shifts all later due times alike: after a hold of 2 s, a message due at 5
      // s goes out at 7 s.
      start += Clock::now() - held_from;
      continue;
    }
    // After the wrap the index is valid again only if the stream has a message;
    // serve_from_recording turns away empty ones.
    if (next == stream->messages.size()) {
      if (!o.loop) {
        ended = true;
        break;
      }
      // With a span of 5,000,000 us the second turn counts from 5,001,000 us and the third from
      // 10,002,000 us, so due times keep growing from one start.
      turn_start_us += stream->span_us() + kLoopGapUs;
      next = 0;
      if (depth) send_error(*s, id, 317, kResetText);
      log_session(*s, tag + ": starting over");
    }
    const TimedMessage& m = stream->messages[next];
    // A speed of zero or less skips the waiting, and messages go out as fast as the pauses between
    // bursts allow.
    if (o.speed > 0.0) {
      const auto due = due_at(start, turn_start_us + m.after_us, o.speed);
      if (due > Clock::now()) {
        control->timer.expires_at(due);
        std::error_code ec;
        co_await control->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The timer's error is ignored and nothing is sent yet: the loop checks again for a stop,
        // a hold and the due time, with the same message still next.
        continue;
      }
    }
    send(*s, with_request_id(m.message, id));
    ++next;
    // Without this a stream that never waits on its timer would keep the executor to itself.
    if (++sent % kBurst == 0) {
      co_await wait_for_room(*s);
      co_await asio::post(executor, asio::use_awaitable);
    }
  }
  log_session(*s, tag + (ended ? ": recording ended after " : ": stopped after ") +
                      std::to_string(sent) + " messages");
}

// The map passed in must match the depth flag. Refusals come before the insertion, so a refused
// request leaves no entry behind.
void start_stream(const SessionPtr& sp, std::map<int32_t, std::shared_ptr<StreamControl>>& streams,
                  int32_t id, const ReplayStream& stream, bool depth, const std::string& symbol) {
  Session& s = *sp;
  const std::string tag = (depth ? "depth id " : "ticks id ") + std::to_string(id);
  if (streams.contains(id)) {
    send_error(s, id, 322,
               std::string("Error processing request.-'") + (depth ? "bV" : "bW") +
                   "' : cause - Duplicate ticker id");
    return;
  }
  if (depth && !depth_line_free(s, id)) return;
  auto control = std::make_shared<StreamControl>(s.socket.get_executor());
  // Entered before the spawn, so a cancel can find the control, and before the log line, which
  // counts the map's entries.
  streams[id] = control;
  if (depth) log_depth_lines(s, id, "opened");
  log_session(s, tag + ": replaying " + symbol + ", " + std::to_string(stream.messages.size()) +
                     " messages over " + std::to_string(stream.span_us() / 1000) + " ms");
  asio::co_spawn(s.socket.get_executor(), run_replay_stream(sp, control, id, &stream, depth, tag),
                 end_session_on_exception(sp));
}

}  // namespace

// True also means answered with an error, so a symbol missing from the recording never falls
// through to the simulated market.
bool serve_from_recording(const SessionPtr& sp, const tws::ClientMessage& message) {
  Session& s = *sp;
  if (const auto* m = std::get_if<tws::ReqContractDetails>(&message)) {
    log_session(s, "reqContractDetails id " + std::to_string(m->req_id) + " " + m->contract.symbol);
    const ReplaySymbol* symbol = find_symbol(s, m->contract.symbol);
    if (symbol == nullptr || symbol->details.empty()) {
      unknown(s, m->req_id, m->contract.symbol, "contract details");
      return true;
    }
    for (const tws::ContractDetails& d : symbol->details) {
      send(s, tws::ContractData{m->req_id, d});
    }
    send(s, tws::ContractDataEnd{m->req_id});
    return true;
  }
  if (const auto* m = std::get_if<tws::ReqMktDepth>(&message)) {
    log_session(s, "reqMktDepth id " + std::to_string(m->ticker_id) + " " + m->contract.symbol);
    const ReplaySymbol* symbol = find_symbol(s, m->contract.symbol);
    if (symbol == nullptr || symbol->depth.empty()) {
      unknown(s, m->ticker_id, m->contract.symbol, "depth");
      return true;
    }
    start_stream(sp, s.depth_streams, m->ticker_id, symbol->depth, true, m->contract.symbol);
    return true;
  }
  if (const auto* m = std::get_if<tws::ReqTickByTickData>(&message)) {
    log_session(s, "reqTickByTickData id " + std::to_string(m->req_id) + " " + m->contract.symbol);
    const ReplaySymbol* symbol = find_symbol(s, m->contract.symbol);
    if (symbol == nullptr || symbol->trades.empty()) {
      unknown(s, m->req_id, m->contract.symbol, "trades");
      return true;
    }
    // Asked after the lookup, so a symbol without recorded trades gets error 200 and does not
    // touch the pacing state.
    if (!tick_by_tick_due(s, m->req_id, m->contract.symbol)) return true;
    start_stream(sp, s.tick_streams, m->req_id, symbol->trades, false, m->contract.symbol);
    return true;
  }
  return false;
}

}  // namespace quire::sim
