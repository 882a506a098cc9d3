#pragma once
// The gateway: accepts clients on one address and serves each of them on one io_context
// thread, so the shared markets need no locking.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "limits.hpp"
#include "market.hpp"
#include "options.hpp"
#include "quire/result.hpp"
#include "replay.hpp"
#include "script.hpp"
#include "stocks.hpp"

namespace quire::sim {

struct Session;

struct ServerState {
  Options options;
  std::optional<Script> script;
  uint64_t seed = 0;
  asio::ip::tcp::acceptor acceptor;
  std::map<std::string, Market> markets;  // one per symbol, shared by every subscriber
  std::set<int32_t> live_client_ids;
  uint64_t next_connection = 1;
  std::shared_ptr<const ReplayCatalog> replay;          // set: serve this recording, not the market
  asio::ip::tcp::endpoint bound;                        // where a restart listens again
  std::map<uint64_t, std::weak_ptr<Session>> sessions;  // open connections, by number
  bool restarting = false;                              // connections are being refused
  bool day_taken = false;  // with --events-once, a connection has lived the day
  // When each symbol's last tick-by-tick request was served, on any connection; kept across a
  // restart, as the clients that come back are the same.
  TickByTickPacing tick_by_tick{};
};

// The market of a stock's symbol, made on first use.
Market& market_for(ServerState& server, const StockInfo& stock);

// Closes every connection and refuses new ones for `seconds`, then listens again on the same
// address and port.
void restart_gateway(const std::shared_ptr<ServerState>& server, double seconds);

// Binds, listens, logs "listening on ADDR:PORT" and starts accepting on `io`.
// With `replay`, contract details, depth and trades come from that recording.
Result<asio::ip::tcp::endpoint> start_server(asio::io_context& io, Options options,
                                             std::optional<Script> script,
                                             std::shared_ptr<const ReplayCatalog> replay = {});

}  // namespace quire::sim
