#include "quire/feed_health.hpp"

#include <utility>

#include "quire/log.hpp"

namespace quire {

std::string_view feed_state_name(FeedState state) {
  switch (state) {
    case FeedState::Live:
      return "live";
    case FeedState::Interrupted:
      return "interrupted";
    case FeedState::Lost:
      return "lost";
    case FeedState::Ended:
      return "ended";
  }
  return "live";
}

std::optional<CodeEffect> classify_gateway_code(int32_t code) {
  using Kind = CodeEffect::Kind;
  switch (code) {
    // The gateway's link to the broker and its data farms. While one is down no row arrives;
    // each comes back by itself, with the subscriptions kept unless the gateway says otherwise.
    case 1100:
      return CodeEffect{Kind::Interrupt, "gateway lost its link to the broker"};
    case 2110:
      return CodeEffect{Kind::Interrupt, "gateway lost its link to the broker's servers"};
    case 2103:
      return CodeEffect{Kind::Interrupt, "gateway lost its market data farm"};
    case 1101:
      return CodeEffect{Kind::Lose, "gateway link restored but the subscriptions were lost", true};
    case 1102:
      return CodeEffect{Kind::Restore, "gateway link restored"};
    case 2104:
      return CodeEffect{Kind::Restore, "market data farm connected"};
    case 1300:
      return CodeEffect{Kind::Lose, "gateway reset its API port"};
    // The gateway ends or refuses one of our requests; nothing more comes on it.
    case 316:
      return CodeEffect{Kind::Lose, "gateway halted the depth stream", true};
    case 10197:
      return CodeEffect{Kind::Lose, "another session took the market data"};
    case 200:
      return CodeEffect{Kind::Lose, "gateway does not know the symbol"};
    case 309:
      return CodeEffect{Kind::Lose, "the account's depth lines are all in use"};
    case 354:
      return CodeEffect{Kind::Lose, "no market data subscription for this symbol"};
    case 10089:
      return CodeEffect{Kind::Lose, "market data needs a further subscription"};
    case 10092:
      return CodeEffect{Kind::Lose, "no market depth for this symbol"};
    default:
      return std::nullopt;
  }
}

FeedHealth::FeedHealth(std::string symbol) : symbol_(std::move(symbol)) {
  condition_.since = std::chrono::system_clock::now();
}

void FeedHealth::gateway_code(int32_t code) {
  const std::optional<CodeEffect> effect = classify_gateway_code(code);
  if (!effect) return;
  std::lock_guard lock(mutex_);
  if (condition_.state == FeedState::Ended) return;
  switch (effect->kind) {
    case CodeEffect::Kind::Restore:
      // Only the link and the farm come back by themselves; a dead or refused subscription
      // stays dead. Live again once a row proves it.
      if (condition_.state == FeedState::Interrupted) restore_pending_.store(true);
      return;
    case CodeEffect::Kind::Interrupt:
      // A lost subscription outranks a broken link: it will not come back with the link.
      if (condition_.state == FeedState::Lost) return;
      restore_pending_.store(false);
      // Every subscription of the connection hears the same code: said once.
      if (condition_.state == FeedState::Interrupted && condition_.code == code) return;
      change(FeedCondition{FeedState::Interrupted, code, std::string(effect->words),
                           std::chrono::system_clock::now(), false});
      return;
    case CodeEffect::Kind::Lose:
      restore_pending_.store(false);
      if (condition_.state == FeedState::Lost && condition_.code == code) return;  // said once
      change(FeedCondition{FeedState::Lost, code, std::string(effect->words),
                           std::chrono::system_clock::now(), effect->resubscribe});
      return;
  }
}

void FeedHealth::row() {
  if (!restore_pending_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  if (!restore_pending_.exchange(false)) return;
  if (condition_.state != FeedState::Interrupted) return;
  change(FeedCondition{FeedState::Live, 0, std::string(), std::chrono::system_clock::now(), false});
}

void FeedHealth::ended(std::string reason) {
  std::lock_guard lock(mutex_);
  if (condition_.state == FeedState::Ended) return;
  restore_pending_.store(false);
  change(FeedCondition{FeedState::Ended, 0, std::move(reason), std::chrono::system_clock::now(),
                       false});
}

FeedCondition FeedHealth::current() const {
  std::lock_guard lock(mutex_);
  return condition_;
}

void FeedHealth::change(FeedCondition next) {
  auto log = log::get(log::kIbkr);
  if (next.state == FeedState::Live) {
    log->info("Market data for {} is live again", symbol_);
  } else if (next.code != 0) {
    log->warn("Market data for {} {}: {} ({})", symbol_, feed_state_name(next.state), next.reason,
              next.code);
  } else {
    log->warn("Market data for {} {}: {}", symbol_, feed_state_name(next.state), next.reason);
  }
  condition_ = std::move(next);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace quire
