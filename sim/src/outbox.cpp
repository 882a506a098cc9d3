/*
 * Holds a session's outgoing bytes and is the place where they reach the socket. The senders
 * append to `pending` and cancel `writer_wake`, which wakes write_loop to write the queue out.
 * Closing is either gentle, with `closing` set and the queue written first, or immediate through
 * close_now. Producers that await wait_for_room are held back while the client reads slowly.
 */
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "log.hpp"
#include "quire/tws/codec.hpp"
#include "session.hpp"

namespace quire::sim {
namespace {

// Above this many queued bytes producers wait for the writer.
constexpr std::size_t kHighWater = 256 * 1024;

}  // namespace

// Both wake timers are set to a time that does not come, so a wait on them ends by cancel(): they
// serve as signals, not clocks.
Session::Session(std::shared_ptr<ServerState> s, asio::ip::tcp::socket sock, uint64_t number)
    : server(std::move(s)),
      socket(std::move(sock)),
      id(number),
      writer_wake(socket.get_executor(), asio::steady_timer::time_point::max()),
      room_wake(socket.get_executor(), asio::steady_timer::time_point::max()),
      day_timer(socket.get_executor()) {
  std::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  peer = ec ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
}

void log_session(const Session& s, std::string_view event) {
  log_line("conn " + std::to_string(s.id) + ": " + std::string(event));
}

bool live(const Session& s) { return !s.closed && !s.closing; }

void send_payload(Session& s, std::string_view payload) {
  if (!live(s) || s.silent) return;
  s.pending += tws::frame(payload);
  s.writer_wake.cancel();
}

void send(Session& s, const tws::ServerMessage& message) {
  if (!live(s) || s.silent) return;
  s.pending += tws::encode(message, s.server_version);
  s.writer_wake.cancel();
}

void send_error(Session& s, int32_t id, int32_t code, const std::string& text) {
  send(s, tws::ErrorMessage{id, code, text, ""});
}

void close_after_flush(Session& s, std::string reason) {
  if (!live(s)) return;
  s.closing = true;
  s.close_reason = std::move(reason);
  s.writer_wake.cancel();
  s.day_timer.cancel();
}

// `closed` is set first, so a second call does nothing. The session is still used after its entry
// is erased, so the caller must keep it alive.
void close_now(Session& s, std::string reason) {
  if (s.closed) return;
  s.closed = true;
  std::error_code ignored;
  s.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  s.socket.close(ignored);
  s.writer_wake.cancel();
  s.room_wake.cancel();
  s.day_timer.cancel();
  s.server->sessions.erase(s.id);
  for (auto* streams : {&s.depth_streams, &s.tick_streams}) {
    for (auto& [req_id, control] : *streams) {
      control->stopped = true;
      control->timer.cancel();
    }
  }
  // A session that did not register leaves the id set alone.
  if (s.registered) {
    s.server->live_client_ids.erase(s.client_id);
    s.registered = false;
  }
  log_session(s, "closed (" + reason + ")");
}

void stop_stream(std::map<int32_t, std::shared_ptr<StreamControl>>& streams, int32_t id) {
  auto it = streams.find(id);
  if (it == streams.end()) return;
  it->second->stopped = true;
  it->second->timer.cancel();
  streams.erase(it);
}

asio::awaitable<void> write_loop(SessionPtr s) {
  while (!s->closed) {
    if (s->pending.empty()) {
      if (s->closing) {
        close_now(*s, s->close_reason);
        break;
      }
      std::error_code ec;
      co_await s->writer_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    s->writing.clear();
    // The bytes being written must stay put until async_write ends, so new messages go to the
    // other buffer meanwhile.
    std::swap(s->writing, s->pending);
    std::error_code ec;
    co_await asio::async_write(s->socket, asio::buffer(s->writing),
                               asio::redirect_error(asio::use_awaitable, ec));
    // With 300 KiB queued a producer sleeps; the swap empties the queue, but it wakes here, when
    // the write has ended.
    s->room_wake.cancel();
    if (ec) {
      close_now(*s, "write failed: " + ec.message());
      break;
    }
  }
}

// The mark is checked here, not in send, so the queue can pass it.
asio::awaitable<void> wait_for_room(Session& s) {
  while (live(s) && s.pending.size() > kHighWater) {
    std::error_code ec;
    co_await s.room_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace quire::sim
