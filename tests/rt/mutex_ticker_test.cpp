// Asynchronous mutex (exclusion, FIFO hand-over) and the skipping ticker.

#include <gtest/gtest.h>

#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "quire/rt/mutex.hpp"
#include "quire/rt/ticker.hpp"
#include "support.hpp"

namespace quire::rt {
namespace {

using namespace std::chrono_literals;
using testing::join;
using testing::settle_briefly;

TEST(Mutex, ExcludesUnderContentionAcrossWorkers) {
  Runtime rt(4);
  Mutex<long> counter(0);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  constexpr int kTasks = 8;
  constexpr int kRounds = 500;
  std::vector<TaskHandle> hs;
  for (int t = 0; t < kTasks; ++t) {
    hs.push_back(spawn(
        rt.executor(),
        [](Mutex<long>& m, std::atomic<int>& inside, std::atomic<int>& overlaps) -> Task<void> {
          for (int i = 0; i < kRounds; ++i) {
            auto g = co_await m.lock();
            if (inside.fetch_add(1) != 0) ++overlaps;
            long v = *g;
            // Give other tasks the chance to run while the lock is held.
            if (i % 16 == 0) co_await sleep_for(0ms);
            *g = v + 1;
            inside.fetch_sub(1);
          }
        }(counter, inside, overlaps)));
  }
  for (auto& h : hs) join(rt.executor(), h);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(block_on(rt.executor(),
                     [](Mutex<long>& m) -> Task<long> { co_return *co_await m.lock(); }(counter)),
            kTasks * kRounds);
}

// All tasks share one strand, so they start in the order they were spawned and each reaches its
// lock() before the next one starts: the queue order is known exactly.
TEST(Mutex, WaitersGetTheLockInArrivalOrderAndCancelledOnesAreSkipped) {
  Runtime rt;
  auto strand = Executor(asio::make_strand(rt.executor()));
  Mutex<std::vector<int>> m;
  auto order =
      block_on(strand, [](Executor strand, Mutex<std::vector<int>>& m) -> Task<std::vector<int>> {
        std::vector<TaskHandle> hs;
        {
          auto held = co_await m.lock();
          for (int i = 0; i < 10; ++i) {
            hs.push_back(spawn(strand, [](Mutex<std::vector<int>>& m, int i) -> Task<void> {
              auto g = co_await m.lock();
              g->push_back(i);
            }(m, i)));
          }
          co_await sleep_for(20ms);  // all ten queue up behind `held`
          hs[3].cancel();
          hs[7].cancel();
          co_await sleep_for(20ms);
        }
        for (auto& h : hs) co_await h.join();
        co_return *co_await m.lock();
      }(strand, m));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 5, 6, 8, 9}));
}

TEST(Mutex, GuardOutlivesTheMutexAndMoveHandsOverOwnership) {
  Runtime rt;
  auto m = std::make_unique<Mutex<std::string>>("x");
  auto g = block_on(rt.executor(), m->lock());
  m.reset();  // the guard keeps the shared state alive
  g->append("y");
  auto g2 = std::move(g);
  EXPECT_EQ(*g2, "xy");
}

TEST(Mutex, UnlockFromAnotherThreadWakesTheWaiter) {
  Runtime rt;
  Mutex<int> m(0);
  auto g = block_on(rt.executor(), m.lock());
  auto h = spawn(rt.executor(), [](Mutex<int>& m) -> Task<void> {
    auto g = co_await m.lock();
    *g = 2;
  }(m));
  settle_briefly();
  EXPECT_FALSE(h.done());
  *g = 1;
  { auto released = std::move(g); }
  join(rt.executor(), h);
  EXPECT_EQ(*block_on(rt.executor(), m.lock()), 2);
}

TEST(Ticker, PollFollowsTheGridAndSkipsMissedTicks) {
  using C = std::chrono::steady_clock;
  const C::time_point t0 = C::time_point{} + 1000h;
  struct Step {
    C::duration at;  // poll time, from t0
    bool due;
    C::duration next;  // deadline after the poll, from t0
  };
  const std::vector<Step> steps = {
      {0ms, true, 100ms},                             // first tick due at start
      {0ms, false, 100ms},                            // consumed
      {99ms, false, 100ms},    {100ms, true, 200ms},  // exactly on time
      {250ms, true, 300ms},    // late within one period: next stays on the grid
      {730ms, true, 800ms},    // four periods missed: one tick, then the next grid point
      {800ms, true, 900ms},    // deadline equal to now is due
      {1000ms, true, 1100ms},  // late by exactly one period: no extra tick
      {1099ms, false, 1100ms},
  };
  Ticker t(100ms, t0);
  EXPECT_EQ(t.deadline(), t0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.poll(t0 + steps[i].at), steps[i].due);
    EXPECT_EQ(t.deadline(), t0 + steps[i].next);
  }
}

TEST(Ticker, ANonPositivePeriodIsClampedInsteadOfDividingByZero) {
  using C = std::chrono::steady_clock;
  const C::time_point t0 = C::time_point{} + 1h;
  for (C::duration p : {C::duration::zero(), C::duration(-5)}) {
    Ticker t(p, t0);
    EXPECT_EQ(t.period(), C::duration(1));
    EXPECT_TRUE(t.poll(t0 + 1s));
    EXPECT_EQ(t.deadline(), t0 + 1s + C::duration(1));
  }
}

TEST(Ticker, TickWaitsForTheGridAndStaysOnIt) {
  Runtime rt;
  using C = std::chrono::steady_clock;
  const auto start = C::now();
  auto deadlines =
      block_on(rt.executor(), [](C::time_point start) -> Task<std::vector<C::time_point>> {
        Ticker t(2ms, start);
        std::vector<C::time_point> out;
        for (int i = 0; i < 5; ++i) {
          co_await t.tick();
          out.push_back(t.deadline());
          EXPECT_GE(C::now(), t.deadline() - t.period()) << "ticked before its time";
        }
        co_return out;
      }(start));
  for (std::size_t i = 0; i < deadlines.size(); ++i) {
    EXPECT_EQ((deadlines[i] - start) % 2ms, C::duration::zero());
    if (i > 0) {
      EXPECT_GT(deadlines[i], deadlines[i - 1]);
    }
  }
}

}  // namespace
}  // namespace quire::rt
