#include "wire_client.hpp"

#include <array>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <poll.h>

namespace quire::sim::test {

Status WireClient::connect(uint16_t port) {
  std::error_code ec;
  socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return make_error("connect: " + ec.message());
  return {};
}

// Leaves a write error unreported, and records the bytes only when the whole write went through.
void WireClient::send_raw(std::string_view bytes) {
  std::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  if (keep_bytes && !ec) bytes_sent.append(bytes);
}

namespace {

// Waits until the socket is ready for `events`; false after `limit` without.
bool wait_ready(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

// Non-blocking mode makes a full send buffer return would_block at once, so poll can bound the
// wait. The limit starts anew at every wait: it measures a pause in progress, not the whole send.
bool WireClient::send_unless_stalled(std::string_view bytes, std::chrono::milliseconds stall) {
  std::error_code ec;
  socket_.non_blocking(true, ec);
  bool sent = true;
  while (!bytes.empty()) {
    const std::size_t n = socket_.write_some(asio::buffer(bytes), ec);
    // On an error n is 0, so nothing is dropped and the same bytes are tried again after the wait.
    bytes.remove_prefix(n);
    if (ec == asio::error::would_block && wait_ready(socket_.native_handle(), POLLOUT, stall)) {
      continue;
    }
    // Reached with would_block too, when the wait above ran out.
    if (ec) {
      sent = false;
      break;
    }
  }
  // Later calls to send_raw rely on a blocking socket. The outcome is already in `sent`, so
  // reusing ec loses nothing.
  socket_.non_blocking(false, ec);
  return sent;
}

Result<std::optional<std::string>> WireClient::next_payload() {
  std::array<char, 65536> chunk{};
  while (true) {
    // Buffered frames come first: one read may have brought several, and waiting on the socket
    // then could time out with a payload at hand.
    auto payload = reader_.next();
    if (!payload) return std::move(payload).take_error();
    if (payload->has_value()) return std::move(payload).value();
    if (!wait_ready(socket_.native_handle(), POLLIN, read_timeout)) {
      return make_error("nothing received within " + std::to_string(read_timeout.count()) + " ms");
    }
    std::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    // Not just a clean end: a reset connection also comes back as nullopt.
    if (ec) return std::optional<std::string>{};
    reader_.append(std::string_view(chunk.data(), n));
    if (keep_bytes) bytes_received.append(chunk.data(), n);
  }
}

Result<std::optional<tws::ServerHello>> WireClient::hello(int min_version, int max_version) {
  send_raw(tws::encode_handshake(min_version, max_version));
  auto payload = next_payload();
  if (!payload) return std::move(payload).take_error();
  if (!payload->has_value()) return std::optional<tws::ServerHello>{};
  auto decoded = tws::decode_server_hello(**payload);
  if (!decoded) return std::move(decoded).take_error();
  server_version = decoded->server_version;
  return std::optional<tws::ServerHello>{std::move(decoded).value()};
}

Result<std::optional<tws::ServerMessage>> WireClient::next() {
  while (true) {
    auto payload = next_payload();
    if (!payload) return std::move(payload).take_error();
    if (!payload->has_value()) return std::optional<tws::ServerMessage>{};
    auto decoded = tws::decode_server_message(**payload, server_version);
    if (!decoded) return make_error(decoded.error() + " in " + **payload);
    // A payload that decodes to no message is skipped, and the loop reads on.
    if (decoded->has_value()) return std::move(decoded).value();
  }
}

Status WireClient::open(uint16_t port, int32_t client_id, int max_version) {
  if (auto s = connect(port); !s) return s;
  auto h = hello(tws::kMinServerVersion, max_version);
  if (!h) return std::move(h).take_error();
  if (!h->has_value()) return make_error("closed during the handshake");
  send(tws::StartApi{client_id, ""});
  while (true) {
    auto m = next();
    if (!m) return std::move(m).take_error();
    if (!m->has_value()) return make_error("closed before nextValidId");
    // Messages that arrive ahead of NextValidId are read and dropped here.
    if (std::holds_alternative<tws::NextValidId>(**m)) return {};
  }
}

}  // namespace quire::sim::test
