#pragma once
// The reading loop both feed tasks share: the next reply of a subscription, waiting on one bell
// for a reply, the end of the stream or the receiver going; and the least life of a request.

#include <chrono>
#include <cstdint>
#include <optional>

#include "quire/ibkr.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::ibkr {

// Why a feed stopped reading.
enum class FeedEnd : uint8_t {
  StreamEnded,   // the client closed the subscription: the connection is gone
  ReceiverGone,  // nobody reads the channel any more
};

// The next reply of `subscription`, or nullopt once the feed stops reading, with `end` saying
// why. `bell` is attached to both the subscription and `tx`. While rows flow, the next send
// finds a dropped receiver; a quiet stream finds it here, so that the request does not stay
// open at the gateway for minutes after nobody reads it.
template <class Reply, class Subscription, class Item>
rt::Task<std::optional<Reply>> next_reply(Subscription& subscription, rt::Sender<Item>& tx,
                                          rt::Bell& bell, FeedEnd& end) {
  using Polled = typename rt::TryRecv<Reply>::State;
  for (;;) {
    auto polled = subscription.try_next();
    if (polled.state == Polled::Item) co_return std::move(polled.item);
    if (polled.state == Polled::Closed) {
      end = FeedEnd::StreamEnded;
      co_return std::nullopt;
    }
    if (!tx.receiver_alive()) {
      end = FeedEnd::ReceiverGone;
      co_return std::nullopt;
    }
    co_await bell.wait();
  }
}

// A request released sooner than kMinRequestLife after it was `made` is held until then (the
// gateway may not have set it up yet); one whose stream ended is gone already.
inline rt::Task<void> keep_least_life(std::chrono::steady_clock::time_point made, FeedEnd end) {
  const auto left = made + kMinRequestLife - std::chrono::steady_clock::now();
  if (end != FeedEnd::StreamEnded && left.count() > 0) co_await rt::sleep_for(left);
}

}  // namespace quire::ibkr
