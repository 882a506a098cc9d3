#pragma once
// A feed task that fails ends its connection the way a closed socket does: the health learns
// why first, then the channel closes, so the relay that sees the close tells the page the reason.

#include <memory>
#include <string>

#include "quire/feed_health.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::ibkr {

// Runs `feed`, which shares the sending end of its channel with `channel`; an exception ending
// it (not its cancellation) gives one ERROR line, "The {stream} feed for {symbol} failed:
// {error}", and the health "the {stream} feed failed: {error}", before `channel` lets go.
rt::Task<void> guard_feed(std::string stream, std::string symbol, std::shared_ptr<void> channel,
                          std::shared_ptr<FeedHealth> health, rt::Task<void> feed);

}  // namespace quire::ibkr
