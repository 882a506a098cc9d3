// The prioritised wait a relay is built from: a bell rung by every source, then the sources
// polled in a fixed order without waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "quire/rt/bell.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/ticker.hpp"
#include "quire/rt/watch.hpp"
#include "support.hpp"

namespace quire::rt {
namespace {

using namespace std::chrono_literals;
using testing::join;

struct RelayResult {
  std::uint64_t items = 0;
  bool in_order = true;
  int shutdown_changes = 0;
  int ticks = 0;
  bool ended_on_shutdown = false;
  bool ended_on_close = false;
};

// The loop as a relay writes it: shutdown first, then the channel, then the beat.
Task<RelayResult> relay(WatchReceiver shutdown, Receiver<std::uint64_t> rx,
                        std::chrono::steady_clock::duration period) {
  RelayResult r;
  auto bell = Bell::make();
  shutdown.attach(bell);
  rx.attach(bell);
  Ticker ticker(period);
  for (;;) {
    if (shutdown.poll() == WatchPoll::Changed) {
      ++r.shutdown_changes;
      if (shutdown.borrow()) {
        r.ended_on_shutdown = true;
        co_return r;
      }
      continue;
    }
    if (auto got = rx.try_recv(); got.state != TryRecv<std::uint64_t>::State::Empty) {
      if (got.state == TryRecv<std::uint64_t>::State::Closed) {
        r.ended_on_close = true;
        co_return r;
      }
      if (*got.item != r.items) r.in_order = false;
      ++r.items;
      continue;
    }
    if (ticker.poll(std::chrono::steady_clock::now())) {
      ++r.ticks;
      continue;
    }
    co_await bell->wait_until(ticker.deadline());
  }
}

TEST(Relay, FirehoseWithConcurrentWatchAndTickerLosesNothing) {
  constexpr std::uint64_t kItems = 200'000;
  constexpr int kToggles = 500;
  Runtime rt(3);
  auto ex = rt.executor();
  auto [tx, rx] = channel<std::uint64_t>(64);
  auto [wtx, wrx] = watch(false);
  auto producer = spawn(ex, [](Sender<std::uint64_t> tx) -> Task<void> {
    for (std::uint64_t i = 0; i < kItems; ++i) {
      if (!co_await tx.send(i)) co_return;
    }
  }(std::move(tx)));
  // Changes to the watch that never mean "stop", racing the items.
  std::atomic<bool> stop_toggling{false};
  std::thread toggler([&wtx = wtx, &stop_toggling] {
    for (int i = 0; i < kToggles && !stop_toggling; ++i) {
      wtx.send(false);
      std::this_thread::yield();
    }
  });
  auto r = block_on(ex, relay(wrx, std::move(rx), 1ms));
  stop_toggling = true;
  toggler.join();
  join(ex, producer);
  EXPECT_TRUE(r.ended_on_close);
  EXPECT_FALSE(r.ended_on_shutdown);
  EXPECT_EQ(r.items, kItems);
  EXPECT_TRUE(r.in_order);
  EXPECT_GE(r.ticks, 1);  // the first tick is due at once
  EXPECT_GE(r.shutdown_changes, 1);
}

TEST(Relay, ShutdownIsTakenBeforeQueuedItems) {
  Runtime rt;
  auto ex = rt.executor();
  auto [tx, rx] = channel<std::uint64_t>(8);
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(block_on(ex, tx.send(i)));
  auto [wtx, wrx] = watch(false);
  wtx.send(true);
  auto r = block_on(ex, relay(wrx, std::move(rx), 100ms));
  EXPECT_TRUE(r.ended_on_shutdown);
  EXPECT_EQ(r.items, 0u);
  EXPECT_EQ(r.ticks, 0);
  // The relay's receiver is gone with it: the producer finds out at its next send.
  EXPECT_FALSE(block_on(ex, tx.send(99)));
}

TEST(Relay, QueuedItemsAreTakenBeforeTheTick) {
  Runtime rt;
  auto ex = rt.executor();
  auto [tx, rx] = channel<std::uint64_t>(8);
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(block_on(ex, tx.send(i)));
  { auto gone = std::move(tx); }
  auto [wtx, wrx] = watch(false);
  auto r = block_on(ex, relay(wrx, std::move(rx), 1h));
  EXPECT_TRUE(r.ended_on_close);
  EXPECT_EQ(r.items, 5u);
  EXPECT_TRUE(r.in_order);
  EXPECT_EQ(r.ticks, 0);  // due from the start, but the items came first and then the close
}

TEST(Relay, ShutdownWhileIdleEndsTheLoop) {
  Runtime rt;
  auto ex = rt.executor();
  auto [tx, rx] = channel<std::uint64_t>(8);
  auto [wtx, wrx] = watch(false);
  RelayResult result;
  auto h =
      spawn(ex, [](WatchReceiver w, Receiver<std::uint64_t> rx, RelayResult& out) -> Task<void> {
        out = co_await relay(std::move(w), std::move(rx), 1h);
      }(wrx, std::move(rx), result));
  testing::settle_briefly();
  EXPECT_FALSE(h.done());
  std::thread([&wtx = wtx] { wtx.send(true); }).join();
  join(ex, h);
  EXPECT_TRUE(result.ended_on_shutdown);
  EXPECT_EQ(result.shutdown_changes, 1);
}

}  // namespace
}  // namespace quire::rt
