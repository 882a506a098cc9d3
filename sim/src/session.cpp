#include <array>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <sstream>

#include "handshake.hpp"
#include "quire/tws/codec.hpp"
#include "session.hpp"

namespace quire::sim {
namespace {

// Reads until the handshake is complete; bytes after it are left in `extra`.
asio::awaitable<std::optional<tws::HandshakeRequest>> read_handshake(Session& s,
                                                                     std::string& extra) {
  std::string buffer;
  std::array<char, 4096> chunk{};
  while (!s.closed) {
    std::size_t consumed = 0;
    // Decoding starts again from the first byte on each pass, since a handshake may arrive in
    // pieces. An empty result means more bytes are needed; an error ends the session.
    auto decoded = tws::decode_handshake(buffer, consumed);
    if (!decoded) {
      close_now(s, "bad handshake: " + decoded.error());
      co_return std::nullopt;
    }
    if (decoded->has_value()) {
      // A client may send its first frames right behind the handshake. run_session feeds these
      // bytes to the frame reader; without that they would be lost.
      extra = buffer.substr(consumed);
      co_return std::move(*decoded).value();
    }
    std::error_code ec;
    const std::size_t n = co_await s.socket.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      close_now(s, "peer left during handshake");
      co_return std::nullopt;
    }
    buffer.append(chunk.data(), n);
  }
  co_return std::nullopt;
}

// Closes the session unless its handshake has arrived by then. The flag, not the timer's error
// code, decides: a completion already queued when the handshake arrives must not close it.
void start_handshake_limit(const SessionPtr& s, asio::steady_timer& timer,
                           const std::shared_ptr<bool>& done) {
  const double seconds = s->server->options.handshake_timeout;
  timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
      std::chrono::duration<double>(seconds)));
  // The callback may run after run_session has returned, so it shares ownership of the session and
  // the flag and does not touch the timer.
  timer.async_wait([s, done, seconds](const std::error_code&) {
    if (*done) return;
    std::ostringstream text;
    text << "handshake not completed within " << seconds << " s";
    close_now(*s, text.str());
  });
}

}  // namespace

std::function<void(std::exception_ptr)> end_session_on_exception(SessionPtr s) {
  return [s = std::move(s)](std::exception_ptr e) {
    // co_spawn also calls this when the coroutine returns normally, with a null pointer.
    if (!e) return;
    std::string what = "unknown exception";
    try {
      // An exception_ptr gives access to its exception only by rethrowing it. A type not derived
      // from std::exception keeps the default text.
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
    close_now(*s, "internal error: " + what);
  };
}

asio::awaitable<void> run_session(SessionPtr s) {
  log_session(*s, "accepted from " + s->peer);
  std::string extra;
  asio::steady_timer limit(s->socket.get_executor());
  auto handshake_done = std::make_shared<bool>(false);
  start_handshake_limit(s, limit, handshake_done);
  const auto hello = co_await read_handshake(*s, extra);
  *handshake_done = true;
  limit.cancel();
  if (!hello) co_return;
  const ServerState& server = *s->server;
  const auto version =
      negotiate_version(hello->min_version, hello->max_version, server.options.server_version);
  if (!version) {
    close_now(*s, "no common version: client v" + std::to_string(hello->min_version) + ".." +
                      std::to_string(hello->max_version) + ", server up to " +
                      std::to_string(server.options.server_version));
    co_return;
  }
  s->server_version = *version;
  log_session(*s, "handshake v" + std::to_string(hello->min_version) + ".." +
                      std::to_string(hello->max_version) +
                      (hello->options.empty() ? "" : " " + hello->options) + " -> server version " +
                      std::to_string(*version));
  s->pending +=
      tws::encode(tws::ServerHello{*version, connection_time(std::chrono::system_clock::now())});
  asio::co_spawn(s->socket.get_executor(), write_loop(s), end_session_on_exception(s));

  tws::FrameReader reader;
  reader.append(extra);
  std::array<char, 64 * 1024> chunk{};
  while (!s->closed) {
    while (!s->closed) {
      auto payload = reader.next();
      if (!payload) {
        close_now(*s, "bad frame: " + payload.error());
        co_return;
      }
      if (!payload->has_value()) break;
      const std::string& bytes = **payload;
      auto message = tws::decode_client_message(bytes, s->server_version);
      // Every message the client sends counts, whether or not this gateway knows it.
      const tws::ClientMessage* decoded = message && message->has_value() ? &**message : nullptr;
      if (!s->closing && !within_message_rate(*s, decoded)) {
        // The refusal is a reply too: a client that floods and never reads must be stopped at
        // the socket by it as by any other.
        co_await wait_for_room(*s);
        continue;
      }
      if (!message) {
        const std::string id = bytes.substr(0, bytes.find('\0'));
        log_session(*s, "undecodable message " + id + ": " + message.error());
        continue;
      }
      if (!message->has_value()) {
        log_session(*s, "ignored message id " + bytes.substr(0, bytes.find('\0')));
        continue;
      }
      if (s->closing) continue;  // a refused or dropped client gets nothing more
      handle_request(s, **message);
      // Replies wait for room like the streams: a client that sends requests and never reads
      // stops being read instead of growing the outbox.
      co_await wait_for_room(*s);
    }
    std::error_code ec;
    const std::size_t n = co_await s->socket.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      close_now(*s, ec == asio::error::eof ? "peer closed" : "read: " + ec.message());
      co_return;
    }
    reader.append(std::string_view(chunk.data(), n));
  }
}

}  // namespace quire::sim
