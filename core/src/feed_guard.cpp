/*
 * Awaits a feed and turns its failure into a log line, an ended health and a released channel, in
 * that order.
 */
#include "feed_guard.hpp"

#include <utility>

#include "quire/log.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::ibkr {

rt::Task<void> guard_feed(std::string stream, std::string symbol, std::shared_ptr<void> channel,
                          std::shared_ptr<FeedHealth> health, rt::Task<void> feed) {
  auto guarded = rt::failure_of(std::move(feed));
  const Status fed = co_await std::move(guarded);
  // A feed that ends without error reports nothing here; `channel` is released with the
  // coroutine's frame.
  if (fed) co_return;
  log::get(log::kIbkr)->error("The {} feed for {} failed: {}", stream, symbol, fed.error());
  if (health) health->ended("the " + stream + " feed failed: " + fed.error());
  channel.reset();  // the close comes after the reason
}

}  // namespace quire::ibkr
