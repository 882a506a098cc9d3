// Boolean watch and bell: change tracking per receiver, closing, and level-triggered rings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "quire/rt/bell.hpp"
#include "quire/rt/watch.hpp"
#include "support.hpp"

namespace quire::rt {
namespace {

using namespace std::chrono_literals;
using testing::join;
using testing::settle_briefly;
using testing::wait_until;

// A script of operations on one watch, checked step by step. Each receiver tracks what it has
// seen on its own.
TEST(Watch, PollFollowsSendsPerReceiver) {
  enum class Op { Send, Poll, Drop };
  struct Step {
    Op op;
    int receiver;  // 0 or 1
    bool value;
    WatchPoll want;
    bool want_borrow;
  };
  const std::vector<Step> script = {
      {Op::Poll, 0, false, WatchPoll::Unchanged, false},  // the initial value counts as seen
      {Op::Send, 0, true, {}, true},
      {Op::Poll, 0, false, WatchPoll::Changed, true},
      {Op::Poll, 0, false, WatchPoll::Unchanged, true},
      {Op::Poll, 1, false, WatchPoll::Changed, true},  // receiver 1 has not looked yet
      {Op::Send, 0, true, {}, true},                   // same value: still a change
      {Op::Send, 0, false, {}, false},                 // two sends, one change to see
      {Op::Poll, 0, false, WatchPoll::Changed, false},
      {Op::Poll, 0, false, WatchPoll::Unchanged, false},
      {Op::Drop, 0, false, {}, false},
      {Op::Poll, 0, false, WatchPoll::Closed, false},
      {Op::Poll, 1, false, WatchPoll::Changed, false},  // unseen sends first, then Closed
      {Op::Poll, 1, false, WatchPoll::Closed, false},
      {Op::Poll, 1, false, WatchPoll::Closed, false},
  };
  auto [tx, rx0] = watch(false);
  WatchReceiver rx1 = rx0;
  WatchReceiver* rx[] = {&rx0, &rx1};
  std::optional<WatchSender> sender(std::move(tx));
  for (std::size_t i = 0; i < script.size(); ++i) {
    const Step& s = script[i];
    SCOPED_TRACE(i);
    switch (s.op) {
      case Op::Send:
        sender->send(s.value);
        break;
      case Op::Drop:
        sender.reset();
        break;
      case Op::Poll:
        EXPECT_EQ(rx[s.receiver]->poll(), s.want);
        break;
    }
    EXPECT_EQ(rx0.borrow(), s.want_borrow);
  }
}

TEST(Watch, SubscribeAndCopiesStartFromWhatIsAlreadySeen) {
  auto [tx, rx] = watch(false);
  tx.send(true);
  WatchReceiver copy_before = rx;  // inherits "unseen"
  EXPECT_EQ(rx.poll(), WatchPoll::Changed);
  WatchReceiver copy_after = rx;  // inherits "seen"
  WatchReceiver fresh = tx.subscribe();
  EXPECT_EQ(copy_before.poll(), WatchPoll::Changed);
  EXPECT_EQ(copy_after.poll(), WatchPoll::Unchanged);
  EXPECT_EQ(fresh.poll(), WatchPoll::Unchanged);
  EXPECT_TRUE(fresh.borrow());
}

TEST(Watch, ChangedWakesEveryWaitingReceiverOnSendFromAnotherThread) {
  Runtime rt;
  auto [tx, rx] = watch(false);
  std::atomic<int> woke_true{0};
  std::vector<TaskHandle> hs;
  for (int i = 0; i < 4; ++i) {
    hs.push_back(spawn(rt.executor(), [](WatchReceiver rx, std::atomic<int>& n) -> Task<void> {
      if (co_await rx.changed() && rx.borrow()) ++n;
    }(rx, woke_true)));
  }
  settle_briefly();
  for (auto& h : hs) EXPECT_FALSE(h.done());
  std::thread([&tx = tx] { tx.send(true); }).join();
  for (auto& h : hs) join(rt.executor(), h);
  EXPECT_EQ(woke_true.load(), 4);
}

TEST(Watch, ChangedReturnsFalseAtOnceEveryTimeAfterTheSenderIsGone) {
  Runtime rt;
  auto [tx, rx] = watch(false);
  std::atomic<int> falses{0};
  auto h = spawn(rt.executor(), [](WatchReceiver rx, std::atomic<int>& falses) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      if (!co_await rx.changed()) ++falses;
    }
  }(rx, falses));
  settle_briefly();
  EXPECT_FALSE(h.done());
  { auto gone = std::move(tx); }  // while the first changed() waits
  join(rt.executor(), h);
  EXPECT_EQ(falses.load(), 3);
  EXPECT_EQ(rx.poll(), WatchPoll::Closed);
  EXPECT_FALSE(rx.borrow());
}

// A relay-style loop on a watch whose sender went away with the value false: the bell rings once
// for the drop and the loop then sleeps instead of spinning on Closed.
TEST(Watch, LoopOnAClosedWatchWithABellDoesNotSpin) {
  Runtime rt;
  auto [tx, rx] = watch(false);
  std::atomic<int> wakes{0};
  std::atomic<int> closed_seen{0};
  auto h =
      spawn(rt.executor(),
            [](WatchReceiver rx, std::atomic<int>& wakes, std::atomic<int>& closed) -> Task<void> {
              auto bell = Bell::make();
              rx.attach(bell);
              for (;;) {
                ++wakes;
                if (rx.poll() == WatchPoll::Closed) ++closed;
                co_await bell->wait();
              }
            }(rx, wakes, closed_seen));
  settle_briefly();
  { auto gone = std::move(tx); }
  EXPECT_TRUE(wait_until([&] { return closed_seen.load() >= 1; }));
  settle_briefly();  // time for a spinning loop to show itself
  settle_briefly();
  h.cancel();
  join(rt.executor(), h);
  EXPECT_LE(wakes.load(), 3) << "the loop kept waking on a closed watch";
}

TEST(Bell, ARingBeforeTheWaitIsRememberedAndSeveralCountAsOne) {
  Runtime rt;
  auto ex = rt.executor();
  auto bell = Bell::make();
  bell->ring();
  bell->ring();
  bell->ring();
  block_on(ex, bell->wait());  // returns at once: rung earlier
  auto h = spawn(ex, [](std::shared_ptr<Bell> b) -> Task<void> { co_await b->wait(); }(bell));
  settle_briefly();
  EXPECT_FALSE(h.done()) << "three rings were taken as more than one";
  std::thread([bell] { bell->ring(); }).join();
  join(ex, h);
}

TEST(Bell, WaitUntilEndsAtTheDeadlineOrAtARing) {
  Runtime rt;
  auto ex = rt.executor();
  auto bell = Bell::make();
  // A deadline in the past returns without waiting and leaves no ring behind.
  block_on(ex, bell->wait_until(std::chrono::steady_clock::now() - 1s));
  block_on(ex, bell->wait_until(std::chrono::steady_clock::now() + 5ms));
  // A far deadline ends on a ring.
  auto h = spawn(ex, [](std::shared_ptr<Bell> b) -> Task<void> {
    co_await b->wait_until(std::chrono::steady_clock::now() + 1h);
  }(bell));
  settle_briefly();
  EXPECT_FALSE(h.done());
  bell->ring();
  join(ex, h);
}

TEST(Bell, ManyTimedOutWaitsDoNotPileUp) {
  // Each timed-out wait leaves a withdrawn record behind until swept; many in a row must still
  // work and a later ring must still reach a waiter.
  Runtime rt;
  auto ex = rt.executor();
  auto bell = Bell::make();
  block_on(ex, [](std::shared_ptr<Bell> b) -> Task<void> {
    for (int i = 0; i < 2000; ++i) co_await b->wait_until(std::chrono::steady_clock::now());
    for (int i = 0; i < 200; ++i) {
      co_await b->wait_until(std::chrono::steady_clock::now() + std::chrono::microseconds(50));
    }
  }(bell));
  auto h = spawn(ex, [](std::shared_ptr<Bell> b) -> Task<void> { co_await b->wait(); }(bell));
  bell->ring();
  join(ex, h);
}

TEST(Bell, SurvivesItsLastOutsideReferenceGoingWhileATaskWaits) {
  // A watch holds its bells weakly, so here the waiting frame is the bell's only owner.
  Runtime rt;
  auto ex = rt.executor();
  auto [tx, rx] = watch(false);
  auto bell = Bell::make();
  std::weak_ptr<Bell> weak = bell;
  rx.attach(bell);
  auto h = spawn(ex, [](Task<void> wait) -> Task<void> { co_await std::move(wait); }(bell->wait()));
  bell.reset();
  settle_briefly();
  EXPECT_FALSE(h.done());
  EXPECT_FALSE(weak.expired());
  tx.send(true);
  join(ex, h);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace quire::rt
