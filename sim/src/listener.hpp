#pragma once
// The listening socket every mode of the simulator serves on.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "quire/result.hpp"

namespace quire::sim {

// Binds and listens on address:port (0 picks a free port).
Result<asio::ip::tcp::acceptor> open_listener(const asio::any_io_executor& executor,
                                              const std::string& address, uint16_t port);

// "ADDR:PORT" of a bound endpoint, as the "listening on" line shows it.
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

}  // namespace quire::sim
