#pragma once
// A scripted gateway for the client's tests. It listens on 127.0.0.1 on a free port, accepts
// one connection and runs a script on a thread of its own, with blocking reads and writes and
// frames built by the codec, so each test controls the exact bytes the client sees.
//
// Every wait of the fake gives up after kHangGuard and fails the script (closing the socket,
// which unblocks the client too): a broken client makes a test fail instead of hang. No
// assertion depends on how long anything takes.

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "quire/tws/codec.hpp"
#include "quire/tws/messages.hpp"

namespace quire::tws::testing {

inline constexpr std::chrono::seconds kHangGuard{20};

class FakeSession {
 public:
  explicit FakeSession(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  int server_version = kMaxServerVersion;

  // The client's opening bytes: "API\0", a length, "v<min>..<max>".
  HandshakeRequest read_handshake() {
    std::string bytes;
    for (;;) {
      std::size_t consumed = 0;
      auto decoded = decode_handshake(bytes, consumed);
      if (!decoded) throw std::runtime_error("bad handshake: " + decoded.error());
      if (*decoded) return **decoded;
      auto more = read_some();
      if (!more) throw std::runtime_error("client closed during the handshake");
      bytes += *more;
    }
  }

  void send_hello(int version) {
    server_version = version;
    send_raw(encode(ServerHello{version, "20261215 12:00:00 EST"}));
  }

  void send(const ServerMessage& message) { send_raw(encode(message, server_version)); }
  // A payload given field by field, each field followed by its NUL.
  void send_fields(const std::vector<std::string>& fields) {
    std::string payload;
    for (const auto& f : fields) {
      payload += f;
      payload += '\0';
    }
    send_raw(frame(payload));
  }
  void send_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // The next message from the client; nullopt once the client has closed the socket.
  std::optional<ClientMessage> read() {
    auto header = read_exact(4);
    if (!header) return std::nullopt;
    const auto* u = reinterpret_cast<const unsigned char*>(header->data());
    const std::size_t length = (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) |
                               (std::size_t{u[2]} << 8) | std::size_t{u[3]};
    auto payload = read_exact(length);
    if (!payload) throw std::runtime_error("client closed inside a frame");
    auto decoded = decode_client_message(*payload, server_version);
    if (!decoded) throw std::runtime_error("undecodable client message: " + decoded.error());
    if (!*decoded) throw std::runtime_error("unknown client message");
    return std::move(**decoded);
  }

  template <class T>
  T expect() {
    auto message = read();
    if (!message) throw std::runtime_error("client closed while a request was expected");
    if (auto* wanted = std::get_if<T>(&*message)) return *wanted;
    throw std::runtime_error("unexpected client message, variant index " +
                             std::to_string(message->index()));
  }

  // Everything the client sends until it closes the socket.
  std::vector<ClientMessage> read_until_closed() {
    std::vector<ClientMessage> seen;
    while (auto message = read()) seen.push_back(std::move(*message));
    return seen;
  }

  // Handshake, server version, startApi, nextValidId: a ready client.
  StartApi accept_client(int version = kMaxServerVersion, int32_t next_valid_id = 1) {
    const auto handshake = read_handshake();
    if (handshake.min_version != kMinServerVersion || handshake.max_version != kMaxServerVersion) {
      throw std::runtime_error("client announced an unexpected version range");
    }
    send_hello(version);
    const auto start = expect<StartApi>();
    send(ManagedAccounts{"DU1234567"});
    send(NextValidId{next_valid_id});
    return start;
  }

  void close() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Drops the connection with a reset instead of an orderly close: the client's next write
  // fails, as its reads do once what was sent before has been read.
  void reset() {
    std::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

 private:
  void wait_readable() {
    pollfd fd{socket_.native_handle(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(kHangGuard.count() * 1000));
    if (ready <= 0) throw std::runtime_error("fake gateway: the client went silent");
  }

  std::optional<std::string> read_some() {
    wait_readable();
    std::string chunk(4096, '\0');
    std::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return std::nullopt;
    if (ec) throw std::runtime_error("fake gateway read: " + ec.message());
    chunk.resize(n);
    return chunk;
  }

  std::optional<std::string> read_exact(std::size_t n) {
    while (pending_.size() < n) {
      auto more = read_some();
      if (!more) return std::nullopt;
      pending_ += *more;
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }

  asio::ip::tcp::socket socket_;
  std::string pending_;
};

class FakeGateway {
 public:
  using Script = std::function<void(FakeSession&)>;

  explicit FakeGateway(Script script)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, script = std::move(script)] { run(script); });
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;
  ~FakeGateway() { join(); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Waits for the script to end; its failure text, empty when it ran to the end.
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  void run(const Script& script) {
    try {
      pollfd fd{acceptor_.native_handle(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(kHangGuard.count() * 1000)) <= 0) {
        throw std::runtime_error("fake gateway: no client connected");
      }
      FakeSession session(acceptor_.accept());
      try {
        script(session);
      } catch (...) {
        session.close();
        throw;
      }
      session.close();
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::string failure_;
};

// A port on 127.0.0.1 that nothing listens on: bound, then released.
inline uint16_t closed_local_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io,
                                asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t port = probe.local_endpoint().port();
  probe.close();
  return port;
}

}  // namespace quire::tws::testing
