#pragma once
// One client connection: its negotiated version, its outgoing queue and its live streams.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "limits.hpp"
#include "quire/tws/messages.hpp"
#include "server.hpp"

namespace quire::sim {

struct StreamControl {
  explicit StreamControl(const asio::any_io_executor& ex) : timer(ex) {}
  bool stopped = false;
  bool muted = false;        // a competing session took its data: open, but nothing flows
  asio::steady_timer timer;  // paces the stream; cancelled to stop it or to wake it
};

struct Session {
  Session(std::shared_ptr<ServerState> s, asio::ip::tcp::socket sock, uint64_t number);

  std::shared_ptr<ServerState> server;
  asio::ip::tcp::socket socket;
  uint64_t id;
  std::string peer;
  int server_version = 0;
  bool started = false;  // startApi accepted
  bool registered = false;
  int32_t client_id = 0;
  bool closing = false;  // flush what is queued, then close
  bool closed = false;
  std::string close_reason;
  std::string pending;             // frames queued for the writer
  std::string writing;             // frames being written
  asio::steady_timer writer_wake;  // never expires: cancel() is the signal
  asio::steady_timer room_wake;    // likewise, for producers waiting for room
  std::map<int32_t, std::shared_ptr<StreamControl>> depth_streams;
  std::map<int32_t, std::shared_ptr<StreamControl>> tick_streams;
  std::vector<bool> script_used;
  // The day's events (timeline.hpp) as this connection lives them.
  bool link_lost = false;
  bool farm_broken = false;
  bool silent = false;            // sends nothing, answers nothing
  asio::steady_timer day_timer;   // waits for the next event; cancelled on close
  MessageRate message_rate{};     // the messages it sent in the last second (--max-message-rate)
  uint64_t refused_for_rate = 0;  // messages refused since the last one served
};

using SessionPtr = std::shared_ptr<Session>;

void log_session(const Session& s, std::string_view event);

// Queue a message; dropped once the session is closing, and while it is silent.
void send(Session& s, const tws::ServerMessage& message);
void send_error(Session& s, int32_t id, int32_t code, const std::string& text);
void send_payload(Session& s, std::string_view payload);  // raw fields, framed here

// Stop accepting work, write out what is queued, then close.
void close_after_flush(Session& s, std::string reason);
void close_now(Session& s, std::string reason);

bool live(const Session& s);

// Ends one stream of `streams`, if it is there.
void stop_stream(std::map<int32_t, std::shared_ptr<StreamControl>>& streams, int32_t id);

// The writer: drains `pending` to the socket until the session closes.
asio::awaitable<void> write_loop(SessionPtr s);
// Producers call this after queueing, so a slow client holds them back instead of the queue
// growing without bound.
asio::awaitable<void> wait_for_room(Session& s);

// The completion of every coroutine of a session: an exception ends that session (socket
// closed, client id freed, one log line) instead of vanishing with the coroutine.
std::function<void(std::exception_ptr)> end_session_on_exception(SessionPtr s);

// Reads the handshake and the requests of one connection; drops it if the handshake is not
// complete within the options' handshake time limit.
asio::awaitable<void> run_session(SessionPtr s);

// One decoded request.
void handle_request(const SessionPtr& s, const tws::ClientMessage& message);

// The message rate: true when one more message from the client may be served now. A message
// over the rate is not served: the client gets error 100 with its request's id, or -1 when it
// has none or did not decode (`message` null).
bool within_message_rate(Session& s, const tws::ClientMessage* message);

// The tick-by-tick interval: true when a request for `symbol` may be served now; otherwise
// the request `id` gets the refusal.
bool tick_by_tick_due(Session& s, int32_t id, const std::string& symbol);

// The connection's depth lines: false, after error 309, when a depth request for `id` would
// exceed the --depth-lines cap.
bool depth_line_free(Session& s, int32_t id);
// One log line with the number of depth requests open after `change` ("opened", ...) of `id`.
void log_depth_lines(const Session& s, int32_t id, std::string_view change);

// The day's events on this connection, from its startApi on (when the options have any).
void start_day(const SessionPtr& s);
// True while a stream must send nothing: the link or the farm is down, the connection is
// silent, or a competing session took the stream's data.
bool stream_held(const Session& s, const StreamControl& c);
// Returns once the stream may send again, or is stopped.
asio::awaitable<void> wait_while_held(Session& s, StreamControl& c);

asio::awaitable<void> run_depth_stream(SessionPtr s, std::shared_ptr<StreamControl> control,
                                       int32_t req_id, const StockInfo* stock, int num_rows,
                                       std::string venue);
asio::awaitable<void> run_trade_stream(SessionPtr s, std::shared_ptr<StreamControl> control,
                                       int32_t req_id, const StockInfo* stock, int tick_type);

}  // namespace quire::sim
