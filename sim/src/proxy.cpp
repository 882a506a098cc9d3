#include "proxy.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <memory>
#include <string>

#include "listener.hpp"
#include "log.hpp"
#include "quire/tws/codec.hpp"

namespace quire::sim {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One read's worth. A pump writes what it read before it reads again, so a side that stops
// reading holds the other side's pump back: at most this much waits per direction.
constexpr std::size_t kChunk = 64 * 1024;
// Covers the connection attempts to all resolved addresses together; name resolution comes before
// it and is not counted.
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// Shared by the accept loop and the connections, which keep it alive through shared_ptr.
// Connection numbers start at 1 because parse_recording rejects 0.
struct ProxyState {
  tcp::acceptor acceptor;
  HostPort upstream;
  std::optional<RecordingWriter> recording;
  bool recording_failed = false;
  uint64_t next_connection = 1;
};

// Cuts one direction's byte stream into the messages it carries, for the recording only: the
// relayed bytes never pass through it.
struct Framer {
  RecordKind kind = RecordKind::kServerMessage;
  bool awaiting_handshake = false;  // the client's "API\0" opening comes first
  // Opening bytes gathered so far, since the handshake may arrive over several reads; emptied once
  // it is decoded.
  std::string handshake;
  tws::FrameReader reader;
  bool lost = false;  // the stream stopped making sense; relay on, record no more
};

// Both pumps hold a shared_ptr to this, which keeps the sockets and framers they use by reference
// alive. Only the client's direction opens with a handshake, so only `to_upstream` waits for one.
struct ProxyConnection {
  ProxyConnection(std::shared_ptr<ProxyState> p, tcp::socket c, uint64_t number)
      : proxy(std::move(p)), client(std::move(c)), upstream(client.get_executor()), id(number) {
    to_upstream.kind = RecordKind::kClientMessage;
    to_upstream.awaiting_handshake = true;
  }

  std::shared_ptr<ProxyState> proxy;
  tcp::socket client;
  tcp::socket upstream;
  uint64_t id;
  Framer to_upstream;
  Framer to_client;
  // Set at the first server message, whether or not it decodes as a hello, so later messages are
  // not tried.
  bool saw_hello = false;
  bool closed = false;
};

void log_connection(const ProxyConnection& c, const std::string& event) {
  log_line("conn " + std::to_string(c.id) + ": " + event);
}

void record(ProxyConnection& c, Clock::time_point at, RecordKind kind, std::string_view body) {
  if (c.proxy->recording) c.proxy->recording->add(at, uint32_t(c.id), kind, body);
}

// After a failed write the writer stays in place but drops what it is given, so callers need no
// check of their own; the flag keeps the log to one line.
void flush_recording(ProxyConnection& c) {
  ProxyState& p = *c.proxy;
  if (!p.recording) return;
  if (Status s = p.recording->flush(); !s && !p.recording_failed) {
    p.recording_failed = true;
    log_line(s.error() + "; recording stopped, relaying goes on");
  }
}

// Affects one direction; the other framer goes on recording.
void lose_framing(ProxyConnection& c, Framer& f, const std::string& why) {
  f.lost = true;
  log_connection(c, "recording of " +
                        std::string(f.kind == RecordKind::kClientMessage ? "client" : "server") +
                        " messages stops: " + why);
}

// Takes a chunk cut at any point: it may hold part of a message or several. All messages completed
// by this chunk get the same time `at`, that of the read that finished them.
void record_bytes(ProxyConnection& c, Framer& f, Clock::time_point at, std::string_view bytes) {
  if (f.lost || !c.proxy->recording) return;
  if (f.awaiting_handshake) {
    f.handshake.append(bytes);
    std::size_t consumed = 0;
    auto decoded = tws::decode_handshake(f.handshake, consumed);
    if (!decoded) return lose_framing(c, f, "bad handshake: " + decoded.error());
    // No value means the handshake is still incomplete; the next chunk is appended and the whole
    // text decoded again.
    if (!decoded->has_value()) return;
    record(c, at, RecordKind::kHandshake, std::string_view(f.handshake).substr(0, consumed));
    f.awaiting_handshake = false;
    // The client may send its first message right behind the handshake. If 50 bytes are held and
    // the handshake took 20, the other 30 go to the reader. `bytes` now points into `handshake`,
    // so it must be used before the clear below.
    bytes = std::string_view(f.handshake).substr(consumed);
    f.reader.append(bytes);
    f.handshake.clear();
  } else {
    f.reader.append(bytes);
  }
  while (true) {
    auto payload = f.reader.next_view();
    if (!payload) return lose_framing(c, f, "bad frame: " + payload.error());
    if (!payload->has_value()) return;
    const std::string_view body = **payload;
    // The recording's header needs the server version, which comes in the gateway's first message.
    // Until it is set, records wait in the writer's memory.
    if (f.kind == RecordKind::kServerMessage && !c.saw_hello) {
      c.saw_hello = true;
      if (auto hello = tws::decode_server_hello(body); hello) {
        c.proxy->recording->set_server_version(hello->server_version);
      }
    }
    // parse_recording refuses a whole file over one such body, so it must not be written.
    if (body.empty() || body.back() != '\0') {
      return lose_framing(c, f, "a message that does not end in a NUL");
    }
    record(c, at, f.kind, body);
  }
}

// Closing both sockets makes the pumps' outstanding operations fail, and they then see `closed`
// and leave. No bytes are recorded after that, so kClosed is the connection's last record.
void close_connection(ProxyConnection& c, const std::string& reason) {
  if (c.closed) return;
  c.closed = true;
  std::error_code ignored;
  for (tcp::socket* s : {&c.client, &c.upstream}) {
    s->shutdown(tcp::socket::shutdown_both, ignored);
    s->close(ignored);
  }
  record(c, Clock::now(), RecordKind::kClosed, reason);
  flush_recording(c);
  log_connection(c, "closed (" + reason + ")");
}

// Copies one direction until either side ends. The chunk is recorded (and the recording
// flushed) before it is relayed, so everything a peer has seen is already in the file.
asio::awaitable<void> pump(std::shared_ptr<ProxyConnection> c, tcp::socket& from, tcp::socket& to,
                           Framer& framer, std::string from_name) {
  std::array<char, kChunk> chunk;
  while (!c->closed) {
    std::error_code ec;
    const std::size_t n = co_await from.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (c->closed) break;
    if (ec) {
      close_connection(
          *c, ec == asio::error::eof ? from_name + " closed" : from_name + ": " + ec.message());
      break;
    }
    record_bytes(*c, framer, Clock::now(), std::string_view(chunk.data(), n));
    flush_recording(*c);
    co_await asio::async_write(to, asio::buffer(chunk.data(), n),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec && !c->closed) {
      close_connection(*c, "write failed: " + ec.message());
      break;
    }
  }
}

// Returns an empty error code on success. The caller must keep the connection alive across the
// waits, as it is held here by reference.
asio::awaitable<std::error_code> connect_upstream(ProxyConnection& c) {
  const HostPort& up = c.proxy->upstream;
  const auto executor = c.client.get_executor();
  tcp::resolver resolver(executor);
  std::error_code ec;
  const auto endpoints = co_await resolver.async_resolve(
      up.host, std::to_string(up.port), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  asio::steady_timer deadline(executor, kConnectTimeout);
  bool timed_out = false;
  // A cancelled timer calls this with an error, which means the connection attempt ended first.
  // Otherwise closing the socket is what makes async_connect give up.
  deadline.async_wait([&c, &timed_out](const std::error_code& e) {
    if (e) return;
    timed_out = true;
    std::error_code ignored;
    c.upstream.close(ignored);
  });
  co_await asio::async_connect(c.upstream, endpoints,
                               asio::redirect_error(asio::use_awaitable, ec));
  deadline.cancel();
  // The close shows up as an aborted operation; this gives the log the real cause.
  if (timed_out) ec = asio::error::timed_out;
  co_return ec;
}

// kOpened is recorded before anything is read, so it comes ahead of the connection's messages. The
// client is not read until the upstream is connected; what it sends early waits in the socket.
asio::awaitable<void> run_connection(std::shared_ptr<ProxyConnection> c) {
  std::error_code ec;
  const auto remote = c->client.remote_endpoint(ec);
  const std::string peer = ec ? "?" : endpoint_text(remote);
  log_connection(*c, "accepted from " + peer);
  record(*c, Clock::now(), RecordKind::kOpened, peer);

  ec = co_await connect_upstream(*c);
  const HostPort& up = c->proxy->upstream;
  const std::string upstream_text = up.host + ":" + std::to_string(up.port);
  if (ec) {
    // close_connection logs the line that says why the client was turned away.
    close_connection(*c, "upstream " + upstream_text + " unreachable: " + ec.message());
    co_return;
  }
  c->upstream.set_option(tcp::no_delay(true), ec);
  log_connection(*c, "relaying to " + upstream_text);
  const auto executor = c->client.get_executor();
  // One direction runs as its own coroutine while this one runs the other. Each gets its own copy
  // of the pointer, so whichever ends last releases the connection.
  asio::co_spawn(executor, pump(c, c->upstream, c->client, c->to_client, "upstream"),
                 asio::detached);
  co_await pump(c, c->client, c->upstream, c->to_upstream, "client");
}

asio::awaitable<void> accept_loop(std::shared_ptr<ProxyState> proxy) {
  while (proxy->acceptor.is_open()) {
    std::error_code ec;
    tcp::socket socket =
        co_await proxy->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Closing the acceptor aborts the wait and ends the loop; other errors are logged and
      // accepting goes on.
      if (ec == asio::error::operation_aborted) break;
      log_line("accept failed: " + ec.message());
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto connection =
        std::make_shared<ProxyConnection>(proxy, std::move(socket), proxy->next_connection++);
    asio::co_spawn(proxy->acceptor.get_executor(), run_connection(std::move(connection)),
                   asio::detached);
  }
}

}  // namespace

// Splits at the last colon, so the colons of a V6 address stay in the host: "[::1]:4002" gives
// "[::1]" and "4002", and the brackets are then removed.
Result<HostPort> parse_host_port(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    return make_error("expected HOST:PORT, got '" + text + "'");
  }
  std::string host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is not a digit, so the end test rejects "4002x".
  // The host can be empty here if the text was "[]:4002".
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535 || host.empty()) {
    return make_error("expected HOST:PORT, got '" + text + "'");
  }
  return HostPort{std::move(host), static_cast<uint16_t>(port)};
}

Result<tcp::endpoint> start_proxy(asio::io_context& io, const Options& options, HostPort upstream,
                                  std::optional<RecordingWriter> recording) {
  auto listener = open_listener(io.get_executor(), options.listen, options.port);
  if (!listener) return std::move(listener).take_error();
  std::error_code ec;
  // Read back from the socket before it is moved away, so a requested port 0 is reported as the
  // port the system chose.
  const tcp::endpoint bound = listener->local_endpoint(ec);
  if (ec) return make_error("local endpoint: " + ec.message());
  // Must be taken before `recording` is moved from.
  const bool recording_on = recording.has_value();
  auto proxy = std::make_shared<ProxyState>(
      ProxyState{std::move(listener).value(), upstream, std::move(recording), false, 1});
  log_line("listening on " + endpoint_text(bound));
  log_line("relaying to " + upstream.host + ":" + std::to_string(upstream.port) +
           (recording_on ? ", recording to " + options.record : ", not recording"));
  asio::co_spawn(io, accept_loop(proxy), asio::detached);
  return bound;
}

}  // namespace quire::sim
