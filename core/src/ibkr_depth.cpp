#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "feed_guard.hpp"
#include "feed_poll.hpp"
#include "quire/feed_health.hpp"
#include "quire/ibkr.hpp"
#include "quire/log.hpp"
#include "quire/row_cap.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/tws/log_limit.hpp"

namespace quire::ibkr {
namespace {

// A depth row of either level as a book change; nullopt for the other replies.
std::optional<DepthUpdate> as_update(tws::DepthReply& reply) {
  if (auto* l2 = std::get_if<tws::MarketDepthL2>(&reply)) return to_update(std::move(*l2));
  if (auto* l1 = std::get_if<tws::MarketDepth>(&reply)) return to_update(*l1);
  return std::nullopt;
}

rt::Task<void> depth_feed(tws::Contract contract, std::string symbol, ClientPtr client,
                          std::shared_ptr<rt::Sender<DepthUpdate>> tx, int32_t rows,
                          std::shared_ptr<FeedHealth> health, std::shared_ptr<DepthRowCaps> caps) {
  auto log = log::get(log::kIbkr);
  auto subscription = co_await client->subscribe_market_depth(contract, rows, true);
  if (!subscription.ok()) {
    log->error("Failed to subscribe to market depth for {}: {}", symbol, subscription.error());
    // Without depth the connection is over, and the page says so with the client's words,
    // before the channel closes.
    if (health) health->ended(subscription.error());
    co_return;
  }
  log->info("Market depth subscription active for {}", symbol);
  const auto made = std::chrono::steady_clock::now();

  const int32_t accepted = accepted_depth_rows(rows);
  RowCapJudge judge(accepted);
  tws::LineLimiter lines;  // notices and errors the gateway sends, at whatever rate
  uint64_t refused = 0;
  bool cut_names = false;
  // Rows outside the accepted positions never reach the book: one line the first time, a
  // count at the end.
  const auto admit = [&](DepthUpdate& update) {
    if (update.position < 0 || update.position >= accepted) {
      if (refused++ == 0) {
        log->warn(
            "Depth row refused for {}: position {} is outside the {} rows accepted per side; "
            "later such rows are refused without a line",
            symbol, update.position, accepted);
      }
      return false;
    }
    if (caps) {
      if (std::optional<int32_t> cap = caps->cap(symbol); cap && update.position >= *cap) {
        caps->forget(symbol);
      }
      if (std::optional<int32_t> cap = judge.seen(update.side, update.position)) {
        if (caps->learn(symbol, *cap)) {
          log->info("the gateway sends at most {} rows a side for {}", *cap, symbol);
        }
      }
    }
    if (cut_venue(update.market_maker) && !cut_names) {
      cut_names = true;
      log->warn("Depth row for {}: a market maker longer than {} bytes was cut to that length",
                symbol, kMaxVenueBytes);
    }
    return true;
  };
  const auto report_row = [&] {
    if (health) health->row(Stream::Depth);
  };

  // One bell for both ends: a reply, the end of the stream, or the receiver going.
  auto bell = rt::Bell::make();
  tx->attach(bell);
  subscription->attach(bell);
  FeedEnd end = FeedEnd::StreamEnded;
  for (;;) {
    std::optional<tws::DepthReply> reply =
        co_await next_reply<tws::DepthReply>(*subscription, *tx, *bell, end);
    if (!reply) break;
    if (std::optional<DepthUpdate> update = as_update(*reply)) {
      if (!admit(*update)) continue;
      // Named before the co_await (docs/architecture.md, "g++ 12 and awaited temporaries").
      auto sending = tx->send(std::move(*update));
      if (!co_await std::move(sending)) {
        end = FeedEnd::ReceiverGone;
        break;
      }
      report_row();
    } else if (auto* notice = std::get_if<tws::Notice>(&*reply)) {
      // About this request only (2152 lists the exchanges): nothing for the feed's health.
      lines.log(log, spdlog::level::warn, notice->code, "Depth notice for {}: {}", symbol,
                notice->message);
    } else if (auto* error = std::get_if<tws::StreamError>(&*reply)) {
      lines.log(log, spdlog::level::warn, error->code, "Depth error for {}: {}", symbol,
                error->message);
      if (health && error->code != 0) health->request_code(Stream::Depth, error->code);
      if (error->code == kDepthReset) {
        // Rows from before the reset must not stay in the book beside the new ones.
        DepthUpdate clear{0, {}, DepthOperation::Clear, Side::Bid, 0.0, 0};
        auto sending = tx->send(std::move(clear));
        if (!co_await std::move(sending)) {
          end = FeedEnd::ReceiverGone;
          break;
        }
      }
    } else if (auto* link = std::get_if<tws::LinkNotice>(&*reply)) {
      if (health) health->link_code(Stream::Depth, link->code);  // the client has logged it
    }
  }
  if (end == FeedEnd::ReceiverGone) log->debug("Depth receiver dropped for {}", symbol);
  // The stream ends on its own only with the connection.
  if (end == FeedEnd::StreamEnded && health && tx->receiver_alive()) {
    health->ended(client->end_reason().value_or("the connection to the gateway ended"));
  }
  co_await keep_least_life(made, end);  // the subscription is released below
  lines.flush_all();
  if (refused > 1) log->warn("{} depth rows refused in all for {}", refused, symbol);
  log->warn("Market depth stream ended for {}", symbol);
}

}  // namespace

int32_t accepted_depth_rows(int32_t requested) {
  return requested >= 1 && requested <= kMaxDepthRows ? requested : kMaxDepthRows;
}

rt::Receiver<DepthUpdate> subscribe_depth(rt::Executor executor, ClientPtr client,
                                          std::string_view symbol, int32_t rows,
                                          std::shared_ptr<FeedHealth> health,
                                          std::shared_ptr<DepthRowCaps> caps) {
  auto [tx, rx] = rt::channel<DepthUpdate>(kChannelCapacity);
  log::get(log::kIbkr)
      ->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  auto sender = std::make_shared<rt::Sender<DepthUpdate>>(std::move(tx));
  rt::Task<void> feed = depth_feed(stock_contract(symbol), std::string(symbol), std::move(client),
                                   sender, rows, health, std::move(caps));
  rt::spawn_detached(executor, guard_feed("depth", std::string(symbol), std::move(sender),
                                          std::move(health), std::move(feed)));
  return std::move(rx);
}

}  // namespace quire::ibkr
