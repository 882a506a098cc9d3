#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "feed_guard.hpp"
#include "quire/feed_health.hpp"
#include "quire/ibkr.hpp"
#include "quire/log.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/spawn.hpp"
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

rt::Task<void> trade_feed(tws::Contract contract, std::string symbol, ClientPtr client,
                          std::shared_ptr<rt::Sender<TradeUpdate>> tx,
                          std::shared_ptr<FeedHealth> health) {
  auto log = log::get(log::kIbkr);
  // Named before the co_await (docs/architecture.md, "g++ 12 and awaited temporaries").
  std::string tick_type = "AllLast";
  auto subscribing = client->subscribe_tick_by_tick(contract, std::move(tick_type), 0, false);
  auto subscription = co_await std::move(subscribing);
  if (!subscription.ok()) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, subscription.error());
    co_return;
  }
  log->info("Trade tick subscription active for {}", symbol);

  tws::LineLimiter lines;  // errors the gateway sends for the request, at whatever rate
  bool cut_exchanges = false;

  const auto report_code = [&](int32_t code) {
    if (health && code != 0) health->gateway_code(code);
  };

  // As in the depth feed: a quiet tape must not keep the request open once nobody reads it.
  auto bell = rt::Bell::make();
  tx->attach(bell);
  subscription->attach(bell);
  for (;;) {
    auto polled = subscription->try_next();
    using Polled = rt::TryRecv<tws::TickReply>::State;
    if (polled.state == Polled::Empty) {
      // While trades flow, the next send finds a dropped receiver; a quiet tape looks here.
      if (!tx->receiver_alive()) {
        log->debug("Trade receiver dropped for {}", symbol);
        break;
      }
      co_await bell->wait();
      continue;
    }
    if (polled.state == Polled::Closed) break;
    tws::TickReply& reply = *polled.item;
    if (auto* tick = std::get_if<tws::TickByTickLast>(&reply)) {
      if (cut_venue(tick->exchange) && !cut_exchanges) {
        cut_exchanges = true;
        log->warn("Trade for {}: an exchange longer than {} bytes was cut to that length", symbol,
                  kMaxVenueBytes);
      }
      TradeUpdate trade{utc_time_of_day(tick->time), tick->price, to_shares(tick->size),
                        std::move(tick->exchange)};
      auto sending = tx->send(std::move(trade));
      if (!co_await std::move(sending)) {
        log->debug("Trade receiver dropped for {}", symbol);
        break;
      }
      if (health) health->row();
    } else if (auto* error = std::get_if<tws::StreamError>(&reply)) {
      lines.log(log, spdlog::level::warn, error->code, "Trade tick error for {}: {}", symbol,
                error->message);
      report_code(error->code);
    } else if (auto* link = std::get_if<tws::LinkNotice>(&reply)) {
      report_code(link->code);  // the client has logged it
    }
  }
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
                                           std::shared_ptr<FeedHealth> health) {
  auto [tx, rx] = rt::channel<TradeUpdate>(kChannelCapacity);
  log::get(log::kIbkr)->info("Subscribing to tick-by-tick trades for {}", symbol);
  auto sender = std::make_shared<rt::Sender<TradeUpdate>>(std::move(tx));
  rt::Task<void> feed =
      trade_feed(stock_contract(symbol), std::string(symbol), std::move(client), sender, health);
  rt::spawn_detached(executor, guard_feed("trade", std::string(symbol), std::move(sender),
                                          std::move(health), std::move(feed)));
  return std::move(rx);
}

}  // namespace quire::ibkr
