#include "server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <random>

#include "listener.hpp"
#include "log.hpp"
#include "session.hpp"

namespace quire::sim {
namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> server) {
  while (server->acceptor.is_open()) {
    std::error_code ec;
    asio::ip::tcp::socket socket =
        co_await server->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      log_line("accept failed: " + ec.message());
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(server, std::move(socket), server->next_connection++);
    asio::co_spawn(server->acceptor.get_executor(), run_session(session),
                   end_session_on_exception(session));
  }
}

}  // namespace

Market& market_for(ServerState& server, const StockInfo& stock) {
  auto it = server.markets.find(stock.symbol);
  if (it == server.markets.end()) {
    it = server.markets
             .emplace(stock.symbol, make_market(stock.symbol, stock.reference_ticks, server.seed))
             .first;
  }
  return it->second;
}

Result<asio::ip::tcp::endpoint> start_server(asio::io_context& io, Options options,
                                             std::optional<Script> script,
                                             std::shared_ptr<const ReplayCatalog> replay) {
  auto listener = open_listener(io, options.listen, options.port);
  if (!listener) return std::move(listener).take_error();
  asio::ip::tcp::acceptor acceptor = std::move(listener).value();
  std::error_code ec;
  const asio::ip::tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return make_error("local endpoint: " + ec.message());

  const uint64_t seed = options.seed
                            ? *options.seed
                            : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  auto server = std::make_shared<ServerState>(ServerState{std::move(options),
                                                          std::move(script),
                                                          seed,
                                                          std::move(acceptor),
                                                          {},
                                                          {},
                                                          1,
                                                          std::move(replay)});

  log_line("listening on " + endpoint_text(bound));
  // A replay serves what was recorded: no market is drawn, so no seed is worth naming.
  const std::string source =
      server->replay ? "replaying " + server->options.replay : "seed " + std::to_string(seed);
  log_line("server version up to " + std::to_string(server->options.server_version) + ", " +
           source);
  asio::co_spawn(io, accept_loop(server), asio::detached);
  return bound;
}

}  // namespace quire::sim
