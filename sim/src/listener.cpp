/*
 * Builds a listening TCP socket one step at a time and turns the first step that fails into an
 * error text naming it. An early return destroys the half-built acceptor, which closes its socket.
 */
#include "listener.hpp"

namespace quire::sim {

Result<asio::ip::tcp::acceptor> open_listener(const asio::any_io_executor& executor,
                                              const std::string& address, uint16_t port) {
  std::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return make_error("bad listen address '" + address + "': " + ec.message());
  const asio::ip::tcp::endpoint wanted(ip, port);

  asio::ip::tcp::acceptor acceptor(executor);
  if (acceptor.open(wanted.protocol(), ec); ec) return make_error("socket: " + ec.message());
  // Has to come before bind to count: it lets a restarted simulator take a port whose old
  // connections still linger in TIME_WAIT.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) {
    return make_error("socket option: " + ec.message());
  }
  if (acceptor.bind(wanted, ec); ec) {
    return make_error("cannot bind " + address + ":" + std::to_string(port) + ": " + ec.message());
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return make_error("listen: " + ec.message());
  }
  return acceptor;
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace quire::sim
