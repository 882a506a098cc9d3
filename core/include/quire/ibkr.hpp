#pragma once
// The market-data feed over the TWS API client: gateway connection with client-id retry,
// SMART depth and tick-by-tick trade subscriptions into bounded channels, company lookup.
// Log lines carry the target quire::ibkr.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quire/book.hpp"
#include "quire/book/depth_row.hpp"
#include "quire/config.hpp"
#include "quire/feed_health.hpp"
#include "quire/result.hpp"
#include "quire/row_cap.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/tick_ledger.hpp"
#include "quire/tws/client.hpp"

namespace quire::ibkr {

using ClientPtr = std::shared_ptr<tws::Client>;

// A request cancelled within moments of being made draws errors from a gateway (354, 300: it
// had not set the request up yet). Each feed keeps its request at least this long, and a
// depth change asks again no sooner after the last request; the changes in between are
// coalesced into one.
inline constexpr std::chrono::milliseconds kMinRequestLife{400};

inline constexpr std::size_t kChannelCapacity = 1000;

// What the depth feed accepts from a gateway, so that the book, each level's list of exchanges
// and every frame sent to the page stay bounded whatever the gateway sends:
// - rows at positions 0 to rows - 1 of the request, and never more than kMaxDepthRows per side:
//   a gateway sends no position past what was asked for, and the page shows at most 50 levels;
//   a request for more comes from the command line, and ten times the deepest ladder caps what
//   it can make the feed hold;
// - venue texts (a depth row's market maker, a trade's exchange) of up to kMaxVenueBytes,
//   longer ones cut: they name a venue or a market maker in a few letters (IEX, ARCA,
//   OVERNIGHT, an MPID). The tape keeps 200 trades and the page shows each one's exchange.
inline constexpr int32_t kMaxDepthRows = kMaxRowsPerSide;
inline constexpr std::size_t kMaxVenueBytes = 64;

// Cuts `text` to kMaxVenueBytes at a UTF-8 character boundary; true when it had to.
bool cut_venue(std::string& text);

// The number of row positions per side the feed accepts for a request of `requested` rows:
// the request itself when it lies in 1..kMaxDepthRows, otherwise kMaxDepthRows (a request of
// none or of a negative number leaves the count to the gateway).
int32_t accepted_depth_rows(int32_t requested);

// One trade print.
struct TradeUpdate {
  std::string time;  // UTC "HH:MM:SS"
  double price = 0.0;
  int64_t size = 0;
  std::string exchange;
};
// {"time", "price" (null when not finite), "size", "exchange"}
nlohmann::ordered_json to_json(const TradeUpdate& trade);

struct CompanyInfo {
  std::string long_name;
  std::string industry;
  std::string category;
};

// Symbol, "STK", "SMART", "USD"; every other field at its default.
tws::Contract stock_contract(std::string_view symbol);

using quire::to_shares;  // the trade tape reads sizes as the book does

// Whether a failed connect means the client id is taken, so that the next id is worth trying.
bool client_id_in_use(tws::ConnectFailure failure);

// Up to ten attempts with client ids client_id + n. The client probes a silent gateway after
// args.probe_after seconds (0: never).
rt::Task<Result<ClientPtr>> connect(const Args& args);

// Both return at once; a detached feed task fills the channel. It ends, releasing the request
// at the gateway and its share of the client, as soon as the receiver is dropped, however
// quiet the stream. Each feed reports to `health` (when not null), for its own stream, what the
// gateway says about its link (link_code) and its request (request_code), and every row or trade
// it delivers (row); the depth feed also reports the end of the connection (ended), with the
// client's reason.
//
// The depth feed judges from its rows whether the gateway sends fewer rows a side than asked
// and tells `caps` (when not null), with the INFO line "the gateway sends at most {N} rows a
// side for {symbol}" the first time.
rt::Receiver<DepthUpdate> subscribe_depth(rt::Executor executor, ClientPtr client,
                                          std::string_view symbol, int32_t rows,
                                          std::shared_ptr<FeedHealth> health,
                                          std::shared_ptr<DepthRowCaps> caps = nullptr);
// The trade feed claims its request in `ledger` (when not null) and waits its turn there first,
// for as long as the receiver is alive.
rt::Receiver<TradeUpdate> subscribe_trades(rt::Executor executor, ClientPtr client,
                                           std::string_view symbol,
                                           std::shared_ptr<FeedHealth> health,
                                           std::shared_ptr<TickLedger> ledger = nullptr);

// Never fails the caller: a failure or an empty answer gives nullopt and a WARN line.
rt::Task<std::optional<CompanyInfo>> fetch_company_info(tws::Client& client,
                                                        std::string_view symbol);

}  // namespace quire::ibkr
