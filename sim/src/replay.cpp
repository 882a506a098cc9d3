/*
 * Turns a recording back into per-symbol answers that can be served again. build_catalog walks the
 * records in their recorded order and keeps one ConnectionState per connection: client messages
 * open or cancel requests there, and server messages are matched to an open request by id and
 * filed under its symbol. Claims is shared by all connections, so one request per symbol and kind
 * of answer feeds the catalog. with_request_id is for sending a stored message out again under a
 * new client's id.
 */
#include "replay.hpp"

#include <type_traits>

#include "quire/tws/codec.hpp"

namespace quire::sim {
namespace {

enum class Wanted { kDetails, kDepth, kTrades };

struct OpenRequest {
  Wanted what;
  std::string symbol;
  int64_t at_us = 0;
};

// One recorded connection as the catalog reads it.
struct ConnectionState {
  // Both directions are decoded with this version, so it holds the recording's version until the
  // connection's own hello replaces it.
  int server_version = 0;
  bool saw_hello = false;
  std::map<int32_t, OpenRequest> open;  // request id -> what it asked for
};

// One map per kind, so a depth request for a symbol does not block a later trades request for it.
// A symbol's presence is what counts; the bool is set to true and not read.
struct Claims {
  std::map<std::string, bool> details, depth, trades;  // symbol -> taken by a request
};

std::map<std::string, bool>& claims_for(Claims& c, Wanted w) {
  return w == Wanted::kDetails ? c.details : w == Wanted::kDepth ? c.depth : c.trades;
}

// Registers a request when no earlier one claimed this symbol for this kind of answer.
void open_request(ConnectionState& conn, Claims& claims, int32_t id, Wanted what,
                  const std::string& symbol, int64_t at_us) {
  auto& taken = claims_for(claims, what);
  // The claim outlives a cancel, so a second subscription to the same symbol adds nothing and a
  // stream's times all count from one request.
  if (taken.contains(symbol)) return;
  taken[symbol] = true;
  conn.open[id] = OpenRequest{what, symbol, at_us};
}

void on_client_message(ConnectionState& conn, Claims& claims, const Record& r) {
  auto decoded = tws::decode_client_message(r.body, conn.server_version);
  if (!decoded || !decoded->has_value()) return;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, tws::ReqContractDetails>) {
          open_request(conn, claims, m.req_id, Wanted::kDetails, m.contract.symbol, r.offset_us);
        } else if constexpr (std::is_same_v<T, tws::ReqMktDepth>) {
          open_request(conn, claims, m.ticker_id, Wanted::kDepth, m.contract.symbol, r.offset_us);
        } else if constexpr (std::is_same_v<T, tws::ReqTickByTickData>) {
          open_request(conn, claims, m.req_id, Wanted::kTrades, m.contract.symbol, r.offset_us);
        } else if constexpr (std::is_same_v<T, tws::CancelMktDepth>) {
          // The kind is checked because depth and tick-by-tick requests share this one map: a
          // depth cancel must not end a trades request with the same id.
          auto it = conn.open.find(m.ticker_id);
          if (it != conn.open.end() && it->second.what == Wanted::kDepth) conn.open.erase(it);
        } else if constexpr (std::is_same_v<T, tws::CancelTickByTickData>) {
          auto it = conn.open.find(m.req_id);
          if (it != conn.open.end() && it->second.what == Wanted::kTrades) conn.open.erase(it);
        }
      },
      **decoded);
}

// Gives -1 for a message type that carries no request id, which then normally matches no open
// request.
int32_t request_id_of(const tws::ServerMessage& message) {
  return std::visit(
      [](const auto& m) -> int32_t {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, tws::ErrorMessage>) return m.id;
        if constexpr (std::is_same_v<T, tws::ContractData>) return m.req_id;
        if constexpr (std::is_same_v<T, tws::ContractDataEnd>) return m.req_id;
        if constexpr (std::is_same_v<T, tws::MarketDepth>) return m.ticker_id;
        if constexpr (std::is_same_v<T, tws::MarketDepthL2>) return m.ticker_id;
        if constexpr (std::is_same_v<T, tws::TickByTickLast>) return m.req_id;
        return -1;
      },
      message);
}

void on_server_message(ConnectionState& conn, ReplayCatalog& catalog, const Record& r,
                       uint64_t& undecodable) {
  if (!conn.saw_hello) {
    // Set even when the hello does not decode: the message is used up either way, and the version
    // from the recording stays in force.
    conn.saw_hello = true;
    if (auto hello = tws::decode_server_hello(r.body); hello) {
      conn.server_version = hello->server_version;
    }
    return;
  }
  auto decoded = tws::decode_server_message(r.body, conn.server_version);
  if (!decoded) {
    ++undecodable;
    return;
  }
  if (!decoded->has_value()) return;
  tws::ServerMessage& message = **decoded;
  auto it = conn.open.find(request_id_of(message));
  if (it == conn.open.end()) return;
  const OpenRequest& request = it->second;
  // operator[] creates the symbol's entry even when the answer turns out to be an error, which is
  // why build_catalog drops empty symbols at the end.
  ReplaySymbol& symbol = catalog.symbols[request.symbol];
  // A request at 5,000,000 us answered at 5,250,000 us gives 250,000.
  const int64_t after = r.offset_us - request.at_us;
  switch (request.what) {
    case Wanted::kDetails:
      if (auto* data = std::get_if<tws::ContractData>(&message)) {
        symbol.details.push_back(std::move(data->details));
      } else {
        conn.open.erase(it);  // the end, or an error: either way the answer is complete
      }
      break;
    case Wanted::kDepth:
      symbol.depth.messages.push_back(TimedMessage{after, std::move(message)});
      break;
    case Wanted::kTrades:
      symbol.trades.messages.push_back(TimedMessage{after, std::move(message)});
      break;
  }
}

}  // namespace

Result<ReplayCatalog> build_catalog(const Recording& recording) {
  ReplayCatalog catalog;
  Claims claims;
  std::map<uint32_t, ConnectionState> connections;
  uint64_t undecodable = 0;
  for (const Record& r : recording.records) {
    auto [it, fresh] = connections.try_emplace(r.connection);
    ConnectionState& conn = it->second;
    if (fresh) conn.server_version = recording.server_version;
    switch (r.kind) {
      case RecordKind::kClientMessage:
        on_client_message(conn, claims, r);
        break;
      case RecordKind::kServerMessage:
        on_server_message(conn, catalog, r, undecodable);
        break;
      case RecordKind::kClosed:
        // Server messages after this find no open request, so streams end with their connection.
        conn.open.clear();
        break;
      case RecordKind::kHandshake:
      case RecordKind::kOpened:
        break;
    }
  }
  // A symbol whose requests all failed (error 200) holds nothing to serve.
  std::erase_if(catalog.symbols, [](const auto& entry) {
    const ReplaySymbol& s = entry.second;
    return s.details.empty() && s.depth.empty() && s.trades.empty();
  });
  if (catalog.symbols.empty()) {
    return make_error("the recording holds no contract details, depth rows or trades");
  }
  if (undecodable > 0) {
    catalog.notes.push_back(std::to_string(undecodable) +
                            " recorded server messages could not be decoded and are left out");
  }
  return catalog;
}

// Works on its own copy, so the stored message stays as recorded. The types listed here match
// those in request_id_of; one added there alone would be replayed under its recorded id.
tws::ServerMessage with_request_id(tws::ServerMessage message, int32_t id) {
  std::visit(
      [id](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, tws::ErrorMessage>) m.id = id;
        if constexpr (std::is_same_v<T, tws::ContractData>) m.req_id = id;
        if constexpr (std::is_same_v<T, tws::ContractDataEnd>) m.req_id = id;
        if constexpr (std::is_same_v<T, tws::MarketDepth>) m.ticker_id = id;
        if constexpr (std::is_same_v<T, tws::MarketDepthL2>) m.ticker_id = id;
        if constexpr (std::is_same_v<T, tws::TickByTickLast>) m.req_id = id;
      },
      message);
  return message;
}

}  // namespace quire::sim
