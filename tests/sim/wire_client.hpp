#pragma once
// A blocking TWS client for tests: our encoder out, our decoder in, 127.0.0.1 only.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "quire/result.hpp"
#include "quire/tws/codec.hpp"
#include "tws_samples.hpp"

namespace quire::sim::test {

class WireClient {
 public:
  Status connect(uint16_t port);
  void send_raw(std::string_view bytes);
  // Sends all of `bytes` unless the peer takes none of them for `stall` (it stopped reading):
  // false then, with the rest unsent.
  bool send_unless_stalled(std::string_view bytes, std::chrono::milliseconds stall);
  void send(const tws::ClientMessage& message) { send_raw(tws::encode(message, server_version)); }
  // Handshake with the given range; the server's hello, or nullopt if it closed instead.
  Result<std::optional<tws::ServerHello>> hello(int min_version, int max_version);
  // The next frame payload; nullopt at end of stream, an error when nothing arrives within
  // `read_timeout` (so that a server that stays silent fails a test instead of hanging it).
  Result<std::optional<std::string>> next_payload();
  // The next decodable message; nullopt at end of stream.
  Result<std::optional<tws::ServerMessage>> next();
  // Handshake at 100..max and startApi, then read the greeting up to nextValidId.
  Status open(uint16_t port, int32_t client_id, int max_version = tws::kMaxServerVersion);

  int server_version = 0;
  std::chrono::milliseconds read_timeout{60'000};
  // With keep_bytes, every byte sent and received, for comparing with a recording.
  bool keep_bytes = false;
  std::string bytes_sent;
  std::string bytes_received;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  tws::FrameReader reader_;
};

using quire::test::stock;

}  // namespace quire::sim::test
