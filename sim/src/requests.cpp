/*
 * Turns each decoded client message into replies or a running stream. handle_request drops what
 * the session's state does not allow, offers the rest to the recording if there is one, and then
 * picks a handler by message type. A handler for data lets a script block answer first, then makes
 * its refusals, and registers a StreamControl under the request id before it spawns a stream; a
 * cancel finds the stream by that id. Client ids in use and tick-by-tick pacing are kept on the
 * server and shared by its sessions, while streams, used script blocks and the message rate belong
 * to one session.
 */
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <chrono>
#include <sstream>

#include "handshake.hpp"
#include "replay_serve.hpp"
#include "request_json.hpp"
#include "session.hpp"
#include "stocks.hpp"
#include "wire_texts.hpp"

namespace quire::sim {
namespace {

constexpr const char* kIdInUse =
    "Unable connect as the client id is already in use. Retry with a unique client id.";
constexpr const char* kSmartDepthNotice =
    "Exchanges - Depth: NSDQ; ARCA; BATS; EDGX; IEX; NYSE; MEMX; BYX; Top: AMEX; PEARL; "
    "Need additional market data permissions - Depth: ";
constexpr const char* kNoDeepData =
    "Deep market data is not supported for this combination of security type/exchange";
constexpr int kMaxDepthRows = 50;

std::string describe(const tws::Contract& c) {
  return c.symbol + " " + c.sec_type + " " + c.exchange + " " + c.currency;
}

// Runs the script block for this trigger, if one is left. True when it answered the request.
bool run_script(Session& s, std::string_view trigger, std::string_view symbol, int32_t id) {
  const ServerState& server = *s.server;
  if (!server.script) return false;
  // The record of used blocks is the session's own, so one connection's progress through the
  // script does not use up blocks for another.
  const std::size_t at = find_block(*server.script, s.script_used, trigger, symbol);
  if (at == std::string::npos) return false;
  // The flags may be fewer than the blocks until now; growing the list keeps the flags already set
  // and makes the write below valid.
  s.script_used.resize(server.script->blocks.size(), false);
  s.script_used[at] = true;
  const ScriptBlock& block = server.script->blocks[at];
  log_session(s, "script block " + std::to_string(at + 1) + " (" + block.trigger + ") for id " +
                     std::to_string(id));
  for (const ScriptStep& step : block.steps) {
    // A close ends the block: steps after it are not sent, and the request still counts as
    // answered.
    if (step.close) {
      close_after_flush(s, "script close");
      break;
    }
    send_payload(s, scripted_payload(step, std::to_string(id)));
  }
  // A block without steps also ends here, so a script can leave a request without any reply.
  return true;
}

// A refusal leaves started unset, so other requests on that session stay ignored. The id is taken
// in the server's set before the greeting, and from then on a second session asking for it gets
// error 326.
void start_api(const SessionPtr& sp, const tws::StartApi& m) {
  Session& s = *sp;
  if (s.started) {
    log_session(s, "startApi again, ignored");
    return;
  }
  ServerState& server = *s.server;
  const auto& refused = server.options.ids_in_use;
  // An id is refused either because the options list it or because a live session holds it.
  const bool in_use = std::find(refused.begin(), refused.end(), m.client_id) != refused.end() ||
                      server.live_client_ids.contains(m.client_id);
  if (in_use) {
    log_session(s, "startApi client id " + std::to_string(m.client_id) + " in use: error 326");
    send_error(s, -1, 326, kIdInUse);
    close_after_flush(s, "client id in use");
    return;
  }
  // Comes after the id check, so a client with an id in use gets error 326 even when the server is
  // set to close on the handshake.
  if (server.options.close_on_handshake) {
    close_now(s, "close-on-handshake");
    return;
  }
  s.started = true;
  s.client_id = m.client_id;
  // Set together with the insertion below; a refused session leaves with it unset, as the id in
  // the set is not its own.
  s.registered = true;
  server.live_client_ids.insert(m.client_id);
  log_session(s, "startApi client id " + std::to_string(m.client_id));
  send(s, tws::ManagedAccounts{server.options.accounts});
  send(s, tws::NextValidId{1});
  // These notices use id -1 because they belong to no request.
  send_error(s, -1, 2104, farm_ok_text(kStocksFarm));
  send_error(s, -1, 2106, "HMDS data farm connection is OK:ushmds");
  send_error(s, -1, 2158, "Sec-def data farm connection is OK:secdefnj");
  // The result is not used: a startApi block adds to the greeting and does not replace it.
  run_script(s, "startApi", "", m.client_id);
  start_day(sp);
}

void contract_details(Session& s, const tws::ReqContractDetails& m) {
  log_session(s, "reqContractDetails id " + std::to_string(m.req_id) + " " + describe(m.contract));
  // A script block replaces the whole answer, including the closing ContractDataEnd.
  if (run_script(s, "reqContractDetails", m.contract.symbol, m.req_id)) return;
  const auto found = find_contracts(m.contract);
  if (found.empty()) {
    log_session(s, "error 200 for id " + std::to_string(m.req_id));
    send_error(s, m.req_id, 200, kNoSecurityText);
    return;
  }
  // Taken once, so all contracts of one answer carry the same day even if it changes meanwhile.
  const std::string day = trading_day(std::chrono::system_clock::now());
  for (const StockInfo* stock : found) {
    send(s, tws::ContractData{m.req_id, make_contract_details(*stock, day)});
  }
  // Tells the client that the list is complete. The error path above sends no such message.
  send(s, tws::ContractDataEnd{m.req_id});
}

// The refusals run in a fixed order: duplicate id, free depth line, known contract, known venue.
// The stream is entered in the map after all of them, so a refused request never takes up a depth
// line.
void market_depth(const SessionPtr& sp, const tws::ReqMktDepth& m) {
  Session& s = *sp;
  const int32_t id = m.ticker_id;
  log_session(s, "reqMktDepth id " + std::to_string(id) + " " + describe(m.contract) + " rows " +
                     std::to_string(m.num_rows) + " smart " + (m.smart_depth ? "1" : "0"));
  if (run_script(s, "reqMktDepth", m.contract.symbol, id)) return;
  if (s.depth_streams.contains(id)) {
    send_error(s, id, 322, "Error processing request.-'bV' : cause - Duplicate ticker id");
    return;
  }
  if (!depth_line_free(s, id)) return;
  const auto found = find_contracts(m.contract);
  if (found.empty()) {
    log_session(s, "error 200 for id " + std::to_string(id));
    send_error(s, id, 200, kNoSecurityText);
    return;
  }
  // A smart request merges every venue into rows 13; a direct one shows one venue in rows 12.
  std::string venue;
  // The venue stays empty for a smart request. A direct one is checked against the market of the
  // first matching contract, the same one the stream will use.
  if (!m.smart_depth) {
    Market& market = market_for(*s.server, *found.front());
    // ISLAND is looked up under the name NSDQ; other exchange names are used as the client wrote
    // them.
    venue = m.contract.exchange == "ISLAND" ? "NSDQ" : m.contract.exchange;
    if (!has_venue(market, venue)) {
      log_session(s, "error 10092 for id " + std::to_string(id));
      send_error(s, id, 10092, kNoDeepData);
      return;
    }
  }
  // Out-of-range counts are adjusted and not refused: 80 becomes 50, and 0 or a negative number
  // becomes 1. The server's own row limit may lower the result further.
  const int asked = std::clamp(m.num_rows, 1, kMaxDepthRows);
  const int rows = rows_served(asked, s.server->options.max_rows);
  if (rows < asked) {
    log_session(s, "depth id " + std::to_string(id) + ": " + std::to_string(asked) +
                       " rows asked, at most " + std::to_string(rows) + " a side sent");
  }
  // Sent as an error message but not a refusal: the stream still starts, and the notice is queued
  // ahead of its rows.
  if (m.smart_depth) send_error(s, id, 2152, kSmartDepthNotice);
  auto control = std::make_shared<StreamControl>(s.socket.get_executor());
  s.depth_streams[id] = control;
  log_depth_lines(s, id, "opened");
  asio::co_spawn(s.socket.get_executor(),
                 run_depth_stream(sp, control, id, found.front(), rows, venue),
                 end_session_on_exception(sp));
}

void cancel_depth(Session& s, const tws::CancelMktDepth& m) {
  const int32_t id = m.ticker_id;
  // Read before the stream is stopped, since the rest of the method needs to know what the cancel
  // found.
  const bool known = s.depth_streams.contains(id);
  log_session(s, "cancelMktDepth id " + std::to_string(id) + (known ? "" : " (unknown)"));
  stop_stream(s.depth_streams, id);
  if (known) log_depth_lines(s, id, "cancelled");
  // The script must be asked first in this condition. With the operands swapped, a cancel of a
  // known stream would never run its block. Error 310 is left for an unknown id that no block
  // answered.
  if (run_script(s, "cancelMktDepth", "", id) || known) return;
  send_error(s, id, 310,
             "Can't find the subscribed market depth with tickerId:" + std::to_string(id));
}

// The names are matched exactly, including case. Zero means no such type, and the caller answers
// it with error 321.
int tick_type_code(const std::string& name) {
  if (name == "Last") return 1;
  if (name == "AllLast") return 2;
  if (name == "BidAsk") return 3;
  if (name == "MidPoint") return 4;
  return 0;
}

void tick_by_tick(const SessionPtr& sp, const tws::ReqTickByTickData& m) {
  Session& s = *sp;
  const int32_t id = m.req_id;
  log_session(s, "reqTickByTickData id " + std::to_string(id) + " " + describe(m.contract) + " " +
                     m.tick_type);
  if (run_script(s, "reqTickByTickData", m.contract.symbol, id)) return;
  // The version is the session's own, so two clients of one server can get different answers here.
  if (s.server_version < tws::sv::kTickByTick) {
    send_error(s, id, 321,
               "Error validating request.-'bW' : cause - tick-by-tick data is not "
               "supported at server version " +
                   std::to_string(s.server_version));
    return;
  }
  const int type = tick_type_code(m.tick_type);
  if (type == 0) {
    send_error(s, id, 321,
               "Error validating request.-'bW' : cause - Invalid tick type: " + m.tick_type);
    return;
  }
  if (s.tick_streams.contains(id)) {
    send_error(s, id, 322, "Error processing request.-'bW' : cause - Duplicate ticker id");
    return;
  }
  const auto found = find_contracts(m.contract);
  if (found.empty()) {
    log_session(s, "error 200 for id " + std::to_string(id));
    send_error(s, id, 200, kNoSecurityText);
    return;
  }
  // Asked last, so a request refused for its type, id or contract does not touch the pacing. The
  // matched stock's symbol is used, not the text of the request.
  if (!tick_by_tick_due(s, id, found.front()->symbol)) return;
  // A request for past ticks is not refused; the client gets the live stream alone.
  if (m.number_of_ticks > 0) log_session(s, "historical ticks are not simulated; live only");
  auto control = std::make_shared<StreamControl>(s.socket.get_executor());
  s.tick_streams[id] = control;
  asio::co_spawn(s.socket.get_executor(), run_trade_stream(sp, control, id, found.front(), type),
                 end_session_on_exception(sp));
}

// An unknown id is only logged, with no error to the client as cancel_depth sends. There is thus
// no default reply for a script block to suppress, and its result is ignored.
void cancel_tick_by_tick(Session& s, const tws::CancelTickByTickData& m) {
  const bool known = s.tick_streams.contains(m.req_id);
  log_session(s,
              "cancelTickByTickData id " + std::to_string(m.req_id) + (known ? "" : " (unknown)"));
  stop_stream(s.tick_streams, m.req_id);
  run_script(s, "cancelTickByTickData", "", m.req_id);
}

std::string depth_cap_text(uint32_t cap) {
  return "Max number (" + std::to_string(cap) + ") of market depth requests has been reached";
}

void current_time(Session& s) {
  log_session(s, "reqCurrentTime");
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The cast drops the fraction: 10.9 s is sent as 10.
  send(s, tws::CurrentTime{std::chrono::duration_cast<std::chrono::seconds>(now).count()});
}

// The id a request carries, for an error about it; -1 for one without (startApi, the time).
int32_t request_id(const tws::ClientMessage& message) {
  // The branches are needed because the types name their id field differently. A new message type
  // with an id compiles without a branch here, but its errors would go out under -1.
  return std::visit(
      [](const auto& m) -> int32_t {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, tws::ReqMktDepth> ||
                      std::is_same_v<T, tws::CancelMktDepth>) {
          return m.ticker_id;
        } else if constexpr (std::is_same_v<T, tws::ReqContractDetails> ||
                             std::is_same_v<T, tws::ReqTickByTickData> ||
                             std::is_same_v<T, tws::CancelTickByTickData>) {
          return m.req_id;
        } else {
          return -1;
        }
      },
      message);
}

}  // namespace

// The message may be null; a refusal is then reported under id -1. With 40 refusals in a row the
// client gets 40 errors, but the log gets one line at the first and one with the count when the
// next message is served.
bool within_message_rate(Session& s, const tws::ClientMessage* message) {
  const uint32_t cap = s.server->options.max_message_rate;
  // A flood is logged by its first refusal and its count, not line by line.
  if (take_message(s.message_rate, LimitClock::now(), cap)) {
    if (s.refused_for_rate > 0) {
      log_session(
          s, "error 100: " + std::to_string(s.refused_for_rate) + " messages in a row not served");
      s.refused_for_rate = 0;
    }
    return true;
  }
  const int32_t id = message != nullptr ? request_id(*message) : -1;
  if (s.refused_for_rate++ == 0) {
    log_session(s, "error 100 for id " + std::to_string(id) + ": more than " + std::to_string(cap) +
                       " messages in a second, not served");
  }
  send_error(s, id, kMessageRateCode, kMessageRateText);
  return false;
}

// The pacing state is on the server, so a request from one session can make another session's
// request for the same symbol wait. An empty wait means the request may go ahead.
bool tick_by_tick_due(Session& s, int32_t id, const std::string& symbol) {
  const double seconds = s.server->options.tick_by_tick_interval;
  const auto wait = take_tick_by_tick(s.server->tick_by_tick, symbol, LimitClock::now(),
                                      seconds_duration(seconds));
  if (!wait) return true;
  std::ostringstream line;
  line << "error " << kTickByTickPacedCode << " for id " << id << ": tick-by-tick " << symbol
       << " served less than " << seconds << " s ago ("
       << std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count() << " ms to wait)";
  log_session(s, line.str());
  send_error(s, id, kTickByTickPacedCode, kTickByTickPacedText);
  return false;
}

// Must be asked before the new stream enters the map. With a cap of 3, two open streams let a
// third in, and three refuse the next. A cap of 0 sets no limit.
bool depth_line_free(Session& s, int32_t id) {
  const uint32_t cap = s.server->options.depth_lines;
  if (cap == 0 || s.depth_streams.size() < cap) return true;
  log_session(s, "error 309 for id " + std::to_string(id) + ": " + std::to_string(cap) +
                     " depth lines open");
  send_error(s, id, 309, depth_cap_text(cap));
  return false;
}

// Counts the map as it is at the call, so callers change the map first and log afterwards.
void log_depth_lines(const Session& s, int32_t id, std::string_view change) {
  log_session(s, "depth lines: " + std::to_string(s.depth_streams.size()) + " open (id " +
                     std::to_string(id) + " " + std::string(change) + ")");
}

// The order of the checks matters. Requests are logged before any is dropped, so the log also
// shows the ignored ones, and neither kind of ignored request gets a reply.
void handle_request(const SessionPtr& s, const tws::ClientMessage& message) {
  if (s->server->options.log_requests) log_session(*s, "request " + request_json(message));
  if (!s->started && !std::holds_alternative<tws::StartApi>(message)) {
    log_session(*s, "request before startApi, ignored");
    return;
  }
  if (s->silent) {
    log_session(*s, "request ignored (silent)");
    return;
  }
  // The recording comes before the handlers, so while it serves contract details, depth and
  // tick-by-tick requests, script blocks for those triggers are not reached. Blocks for startApi
  // and the cancels still run.
  if (s->server->replay && serve_from_recording(s, message)) return;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // At most one of these conditions holds for a type. Handlers that start coroutines take
        // the shared pointer, the others a plain reference.
        if constexpr (std::is_same_v<T, tws::StartApi>) start_api(s, m);
        if constexpr (std::is_same_v<T, tws::ReqContractDetails>) contract_details(*s, m);
        if constexpr (std::is_same_v<T, tws::ReqMktDepth>) market_depth(s, m);
        if constexpr (std::is_same_v<T, tws::CancelMktDepth>) cancel_depth(*s, m);
        if constexpr (std::is_same_v<T, tws::ReqTickByTickData>) tick_by_tick(s, m);
        if constexpr (std::is_same_v<T, tws::CancelTickByTickData>) cancel_tick_by_tick(*s, m);
        if constexpr (std::is_same_v<T, tws::ReqCurrentTime>) current_time(*s);
      },
      message);
}

}  // namespace quire::sim
