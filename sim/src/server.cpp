/*
 * Runs the gateway's listening side: start_server binds, builds the shared ServerState and spawns
 * the accept loop, which turns each accepted socket into a Session with its own coroutine. A
 * restart closes the acceptor, which ends that loop; listen_after later installs a new acceptor
 * and spawns a fresh loop. The coroutines hold the ServerState by shared_ptr, so it outlives
 * start_server. Markets stay in that state across a restart, and market_for creates them on
 * demand.
 */
#include "server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <random>
#include <sstream>
#include <vector>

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
      // Closing the acceptor in restart_gateway completes the pending accept with this error;
      // other errors are logged and the accept is retried.
      if (ec == asio::error::operation_aborted) break;
      log_line("accept failed: " + ec.message());
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // The number keys the sessions map and keeps counting across restarts, so a new connection
    // can't overwrite an older entry.
    auto session = std::make_shared<Session>(server, std::move(socket), server->next_connection++);
    // Stored as a weak_ptr: the map doesn't keep a session alive, its coroutines do.
    server->sessions[session->id] = session;
    asio::co_spawn(server->acceptor.get_executor(), run_session(session),
                   end_session_on_exception(session));
  }
}

// Listens again once the restart is over; an address still taken is tried again shortly.
asio::awaitable<void> listen_after(std::shared_ptr<ServerState> server, double seconds) {
  // Copied out because the acceptor it comes from is replaced below.
  const asio::any_io_executor executor = server->acceptor.get_executor();
  asio::steady_timer timer(executor);
  timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
      std::chrono::duration<double>(seconds)));
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  while (true) {
    // Uses the bound port, not options.port: with port 0 the system chose one, and clients must
    // find the gateway there again.
    auto listener = open_listener(executor, server->options.listen, server->bound.port());
    if (listener) {
      // Must precede the spawn below, as accept_loop exits at once if the acceptor isn't open.
      server->acceptor = std::move(listener).value();
      break;
    }
    log_line("restart: " + listener.error() + "; trying again");
    timer.expires_after(std::chrono::milliseconds(250));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  server->restarting = false;
  log_line("restart over: accepting on " + endpoint_text(server->bound));
  asio::co_spawn(executor, accept_loop(server), asio::detached);
}

}  // namespace

void restart_gateway(const std::shared_ptr<ServerState>& server, double seconds) {
  if (server->restarting) {
    log_line("restart: already restarting");
    return;
  }
  server->restarting = true;
  std::ostringstream text;
  text << "restart: closing every connection, refusing new ones for " << seconds << " s";
  log_line(text.str());
  std::error_code ignored;
  server->acceptor.close(ignored);
  // Collected first, so close_now may change the sessions map without upsetting the iteration; the
  // shared pointers also keep each session alive through its close.
  std::vector<SessionPtr> open;
  for (const auto& [number, weak] : server->sessions) {
    if (auto s = weak.lock()) open.push_back(std::move(s));
  }
  for (const SessionPtr& s : open) close_now(*s, "gateway restart");
  asio::co_spawn(server->acceptor.get_executor(), listen_after(server, seconds), asio::detached);
}

// The reference stays valid while other symbols are added, since std::map doesn't move its
// elements; streams hold it across suspensions.
Market& market_for(ServerState& server, const StockInfo& stock) {
  auto it = server.markets.find(stock.symbol);
  if (it == server.markets.end()) {
    it = server.markets
             .emplace(stock.symbol, make_market(stock.symbol, stock.reference_ticks, server.seed,
                                                server.options.market, server.options.trade_rate))
             .first;
    // Set once, at creation: a structured market's clock counts from here, so later subscribers
    // join it already running.
    it->second.born = std::chrono::steady_clock::now();
    it->second.mark_every = server.options.mark_rows;
  }
  return it->second;
}

Result<asio::ip::tcp::endpoint> start_server(asio::io_context& io, Options options,
                                             std::optional<Script> script,
                                             std::shared_ptr<const ReplayCatalog> replay) {
  auto listener = open_listener(io.get_executor(), options.listen, options.port);
  if (!listener) return std::move(listener).take_error();
  asio::ip::tcp::acceptor acceptor = std::move(listener).value();
  std::error_code ec;
  const asio::ip::tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return make_error("local endpoint: " + ec.message());

  // Two 32-bit draws fill the halves: 1 and 2 give 0x100000002. The cast comes first because the
  // shift needs 64 bits.
  const uint64_t seed = options.seed
                            ? *options.seed
                            : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  // Values follow ServerState's member order, so a member inserted there needs its place here;
  // tick_by_tick, last, keeps its default. From here on, read options through server, as the
  // parameter has been moved from.
  auto server = std::make_shared<ServerState>(ServerState{std::move(options),
                                                          std::move(script),
                                                          seed,
                                                          std::move(acceptor),
                                                          {},
                                                          {},
                                                          1,
                                                          std::move(replay),
                                                          bound,
                                                          {},
                                                          false,
                                                          false});
  if (server->options.events_on_signal) let_go_events_on_signal(io, server);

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
