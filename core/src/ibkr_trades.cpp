#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "feed_guard.hpp"
#include "feed_poll.hpp"
#include "quire/feed_health.hpp"
#include "quire/ibkr.hpp"
#include "quire/log.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/tick_ledger.hpp"
#include "quire/tws/log_limit.hpp"

namespace quire::ibkr {
namespace {

// "HH:MM:SS" of a Unix time in UTC, by arithmetic so that no time zone can creep in.
std::string utc_time_of_day(int64_t epoch_seconds) {
  constexpr int64_t kDay = 86400;
  int64_t s = epoch_seconds % kDay;
  if (s < 0) s += kDay;
  char text[9];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return text;
}

// The request for `symbol` must wait until `free`: the page is told when the trades resume, and
// the first time also the log.
void announce_wait(const std::string& symbol, TickLedger::Clock::duration left, bool first,
                   FeedHealth* health) {
  if (first) {
    log::get(log::kIbkr)
        ->info(
            "Tick-by-tick request for {} waits {} s: the gateway takes one per instrument "
            "every {} s",
            symbol, std::chrono::ceil<std::chrono::seconds>(left).count(), kTickByTickGap.count());
  }
  if (health) {
    health->waiting(Stream::Trades,
                    std::chrono::system_clock::now() +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
}

rt::Task<void> trade_feed(tws::Contract contract, std::string symbol, ClientPtr client,
                          std::shared_ptr<rt::Sender<TradeUpdate>> tx,
                          std::shared_ptr<FeedHealth> health, std::shared_ptr<TickLedger> ledger) {
  auto log = log::get(log::kIbkr);
  // As in the depth feed: a quiet tape must not keep the request open once nobody reads it.
  auto bell = rt::Bell::make();
  tx->attach(bell);
  // The request waits its turn in the ledger, for as long as somebody still reads the trades.
  std::optional<TickLedger::Clock::time_point> told;
  while (ledger) {
    const auto now = TickLedger::Clock::now();
    if (ledger->claim(symbol, now)) break;
    if (!tx->receiver_alive()) {
      log->debug("Trade receiver dropped for {}", symbol);
      log->warn("Trade tick stream ended for {}", symbol);
      co_return;
    }
    const auto free = ledger->free_at(symbol, now);
    if (told != free) announce_wait(symbol, free - now, !told, health.get());
    told = free;
    co_await bell->wait_until(free);  // or sooner, when the receiver goes
  }
  // Named before the co_await (docs/architecture.md, "g++ 12 and awaited temporaries").
  std::string tick_type = "AllLast";
  auto subscribing = client->subscribe_tick_by_tick(contract, std::move(tick_type), 0, false);
  auto subscription = co_await std::move(subscribing);
  if (!subscription.ok()) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, subscription.error());
    // The tape dims with the client's words; the book goes on.
    if (health) health->failed(Stream::Trades, subscription.error());
    co_return;
  }
  log->info("Trade tick subscription active for {}", symbol);
  const auto made = std::chrono::steady_clock::now();

  tws::LineLimiter lines;  // errors the gateway sends for the request, at whatever rate
  bool cut_exchanges = false;

  subscription->attach(bell);
  FeedEnd end = FeedEnd::StreamEnded;
  for (;;) {
    std::optional<tws::TickReply> reply =
        co_await next_reply<tws::TickReply>(*subscription, *tx, *bell, end);
    if (!reply) break;
    if (auto* tick = std::get_if<tws::TickByTickLast>(&*reply)) {
      if (cut_venue(tick->exchange) && !cut_exchanges) {
        cut_exchanges = true;
        log->warn("Trade for {}: an exchange longer than {} bytes was cut to that length", symbol,
                  kMaxVenueBytes);
      }
      TradeUpdate trade{utc_time_of_day(tick->time), tick->price, to_shares(tick->size),
                        std::move(tick->exchange)};
      auto sending = tx->send(std::move(trade));
      if (!co_await std::move(sending)) {
        end = FeedEnd::ReceiverGone;
        break;
      }
      if (health) health->row(Stream::Trades);
    } else if (auto* error = std::get_if<tws::StreamError>(&*reply)) {
      lines.log(log, spdlog::level::warn, error->code, "Trade tick error for {}: {}", symbol,
                error->message);
      if (health && error->code != 0) health->request_code(Stream::Trades, error->code);
    } else if (auto* link = std::get_if<tws::LinkNotice>(&*reply)) {
      if (health) health->link_code(Stream::Trades, link->code);  // the client has logged it
    }
  }
  if (end == FeedEnd::ReceiverGone) log->debug("Trade receiver dropped for {}", symbol);
  co_await keep_least_life(made, end);  // the subscription is released below
  lines.flush_all();
  log->warn("Trade tick stream ended for {}", symbol);
}

}  // namespace

nlohmann::ordered_json to_json(const TradeUpdate& trade) {
  nlohmann::ordered_json json;
  json["time"] = trade.time;
  json["price"] = std::isfinite(trade.price) ? nlohmann::ordered_json(trade.price) : nullptr;
  json["size"] = trade.size;
  json["exchange"] = trade.exchange;
  return json;
}

rt::Receiver<TradeUpdate> subscribe_trades(rt::Executor executor, ClientPtr client,
                                           std::string_view symbol,
                                           std::shared_ptr<FeedHealth> health,
                                           std::shared_ptr<TickLedger> ledger) {
  auto [tx, rx] = rt::channel<TradeUpdate>(kChannelCapacity);
  log::get(log::kIbkr)->info("Subscribing to tick-by-tick trades for {}", symbol);
  auto sender = std::make_shared<rt::Sender<TradeUpdate>>(std::move(tx));
  rt::Task<void> feed = trade_feed(stock_contract(symbol), std::string(symbol), std::move(client),
                                   sender, health, std::move(ledger));
  rt::spawn_detached(executor, guard_feed("trade", std::string(symbol), std::move(sender),
                                          std::move(health), std::move(feed)));
  return std::move(rx);
}

}  // namespace quire::ibkr
