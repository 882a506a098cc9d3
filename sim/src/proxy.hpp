#pragma once
// The recording proxy: relays each client connection byte for byte to an upstream gateway and
// back, and writes every message of both directions to a recording with its receive time.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "options.hpp"
#include "quire/result.hpp"
#include "recording.hpp"

namespace quire::sim {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// "HOST:PORT", "[V6ADDR]:PORT".
Result<HostPort> parse_host_port(const std::string& text);

// Binds options.listen:options.port, logs "listening on ADDR:PORT" and relays every client to
// `upstream`; each connection's messages go to `recording` when there is one.
Result<asio::ip::tcp::endpoint> start_proxy(asio::io_context& io, const Options& options,
                                            HostPort upstream,
                                            std::optional<RecordingWriter> recording);

}  // namespace quire::sim
