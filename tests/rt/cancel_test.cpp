// Tasks: join, done, exceptions, and cancellation from a foreign thread of a task waiting on
// each kind of wait there is.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quire/rt/bell.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/mutex.hpp"
#include "quire/rt/ticker.hpp"
#include "quire/rt/watch.hpp"
#include "support.hpp"

namespace quire::rt {
namespace {

using namespace std::chrono_literals;
using testing::join;
using testing::settle_briefly;

TEST(Task, JoinAfterFinishAndDoneReportTheEnd) {
  Runtime rt;
  std::atomic<int> ran{0};
  // The counter is a parameter and not a capture: captures live in the lambda object, a temporary
  // that is gone once this statement ends, while parameters are kept in the coroutine's own frame.
  // The other spawned lambdas here follow the same rule.
  auto h = spawn(rt.executor(), [](std::atomic<int>& ran) -> Task<void> {
    ++ran;
    co_return;
  }(ran));
  join(rt.executor(), h);
  EXPECT_TRUE(h.done());
  EXPECT_EQ(ran.load(), 1);
  // Joining again, and from a copy, returns at once; so does cancelling a finished task.
  TaskHandle copy = h;
  copy.cancel();
  join(rt.executor(), copy);
  join(rt.executor(), h);
  EXPECT_TRUE(copy.done());
}

TEST(Task, DefaultHandleCountsAsDone) {
  Runtime rt;
  // A handle that names no task must not make anyone wait: join() on it has to return, or this
  // test would hang.
  TaskHandle none;
  EXPECT_TRUE(none.done());
  none.cancel();
  join(rt.executor(), none);
}

TEST(Task, AnEscapingExceptionEndsOnlyTheTask) {
  Runtime rt;
  auto h = spawn(rt.executor(), []() -> Task<void> {
    // The sleep makes this exception leave a coroutine that was suspended and resumed, while the
    // detached one below throws on its first run and has no handle that could take the exception.
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  spawn_detached(rt.executor(), []() -> Task<void> {
    throw std::logic_error("detached boom");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen in the
    // call itself, on the test thread, before there was a task.
    co_return;
  }());
  join(rt.executor(), h);
  EXPECT_TRUE(h.done());
  // The run time still works.
  EXPECT_EQ(block_on(rt.executor(), []() -> Task<int> { co_return 5; }()), 5);
}

TEST(Task, BlockOnRethrowsTheTasksException) {
  Runtime rt;
  EXPECT_THROW(block_on(rt.executor(),
                        []() -> Task<int> {
                          throw std::runtime_error("x");
                          // Needed for the same reason: as a plain function the lambda would throw
                          // before block_on() was entered, and the test would pass without
                          // checking it.
                          co_return 1;
                        }()),
               std::runtime_error);
}

TEST(Task, ManyThreadsMayCancelAtOnce) {
  Runtime rt;
  auto h = spawn(rt.executor(), []() -> Task<void> { co_await sleep_for(1h); }());
  std::vector<std::thread> ts;
  // Each thread has its own copy of the handle, and all eight name one task. The sleep lasts an
  // hour, so the join below returns in time only if a cancel took effect.
  for (int i = 0; i < 8; ++i) ts.emplace_back([h] { h.cancel(); });
  for (auto& t : ts) t.join();
  join(rt.executor(), h);
  EXPECT_TRUE(h.done());
}

// What a waiting task needs: the objects it waits on, set up by the test before the task runs.
struct Fixture {
  explicit Fixture(Executor ex) : ex(ex) {
    // Both ends come out of one call, so the members are optionals that the constructor body
    // fills.
    auto [t, r] = channel<int>(1);
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
    auto [wt, wr] = watch(false);
    wtx.emplace(std::move(wt));
    wrx.emplace(std::move(wr));
  }
  Executor ex;
  std::optional<Sender<int>> tx;
  std::optional<Receiver<int>> rx;
  std::optional<WatchSender> wtx;
  std::optional<WatchReceiver> wrx;
  Mutex<int> mutex{0};
  // Declared after the mutex, so the guard is destroyed first and never unlocks a mutex that is
  // gone.
  std::optional<Mutex<int>::Guard> held;
  std::shared_ptr<Bell> bell = Bell::make();
  TaskHandle forever;
  asio::ip::tcp::acceptor acceptor{ex, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::ip::tcp::socket client{ex};
  asio::ip::tcp::socket server{ex};
};

// One kind of wait. `prepare` brings the fixture into the state in which the wait cannot finish,
// and `wait` then runs inside the task to be cancelled.
struct WaitCase {
  const char* name;
  std::function<void(Fixture&)> prepare;  // runs on the test thread
  std::function<Task<void>(Fixture&)> wait;
};

// Each wait here has to last for good or for an hour. One that could finish by itself would set
// `went_on` and hide whether the cancel worked.
std::vector<WaitCase> wait_cases() {
  return {
      {"channel recv on empty", [](Fixture&) {},
       [](Fixture& f) -> Task<void> { (void)co_await f.rx->recv(); }},
      {"channel send on full", [](Fixture& f) { EXPECT_TRUE(block_on(f.ex, f.tx->send(0))); },
       [](Fixture& f) -> Task<void> { (void)co_await f.tx->send(1); }},
      {"watch changed", [](Fixture&) {},
       [](Fixture& f) -> Task<void> { (void)co_await f.wrx->changed(); }},
      {"mutex lock while held", [](Fixture& f) { f.held.emplace(block_on(f.ex, f.mutex.lock())); },
       [](Fixture& f) -> Task<void> { (void)co_await f.mutex.lock(); }},
      {"bell wait", [](Fixture&) {}, [](Fixture& f) -> Task<void> { co_await f.bell->wait(); }},
      {"bell wait_until", [](Fixture&) {},
       [](Fixture& f) -> Task<void> {
         co_await f.bell->wait_until(std::chrono::steady_clock::now() + 1h);
       }},
      {"sleep_for", [](Fixture&) {}, [](Fixture&) -> Task<void> { co_await sleep_for(1h); }},
      {"ticker tick", [](Fixture&) {},
       [](Fixture&) -> Task<void> {
         Ticker t(1h);
         co_await t.tick();  // the first is due at once
         co_await t.tick();
       }},
      {"join of a task that never ends",
       [](Fixture& f) {
         // Only this task holds the bell, so nobody can ring it. Cancelling the task that joins it
         // is a separate matter from ending this one, which the test does itself.
         f.forever = spawn(
             f.ex, [](std::shared_ptr<Bell> b) -> Task<void> { co_await b->wait(); }(Bell::make()));
       },
       [](Fixture& f) -> Task<void> { co_await f.forever.join(); }},
      {"asio timer", [](Fixture&) {},
       [](Fixture&) -> Task<void> {
         asio::steady_timer t(co_await asio::this_coro::executor, 1h);
         co_await t.async_wait(asio::use_awaitable);
       }},
      {"asio socket read on 127.0.0.1",
       [](Fixture& f) {
         // Connecting before accepting works on one thread because the listening socket's backlog
         // completes the connection. Nothing is written afterwards, so the read finds no data.
         f.client.connect(f.acceptor.local_endpoint());
         f.acceptor.accept(f.server);
       },
       [](Fixture& f) -> Task<void> {
         char buf[16];
         (void)co_await f.server.async_read_some(asio::buffer(buf), asio::use_awaitable);
       }},
  };
}

TEST(Task, CancelFromAnotherThreadEndsTheWaitOnEveryPrimitive) {
  for (const WaitCase& c : wait_cases()) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    // Declared after the run time, so its sockets and acceptor are destroyed before the executor
    // they were made from.
    Fixture f(rt.executor());
    c.prepare(f);
    std::atomic<bool> started{false};
    std::atomic<bool> went_on{false};
    std::atomic<bool> aborted{false};
    // The fixture and the flags go in by reference. That holds because the task is joined before
    // they leave scope.
    auto h = spawn(rt.executor(),
                   [](WaitCase c, Fixture& f, std::atomic<bool>& started,
                      std::atomic<bool>& went_on, std::atomic<bool>& aborted) -> Task<void> {
                     started = true;
                     try {
                       co_await c.wait(f);
                     } catch (const std::system_error& e) {
                       // A cancel arrives as an exception out of the co_await, with this code. It
                       // is thrown on so that the task ends there, and `went_on` stays false.
                       aborted = e.code() == asio::error::operation_aborted;
                       throw;
                     }
                     went_on = true;
                   }(c, f, started, went_on, aborted));
    settle_briefly();
    EXPECT_TRUE(started.load());
    EXPECT_FALSE(h.done()) << "the wait did not wait";
    // A fresh thread is neither a worker of the run time nor the thread that spawned the task, so
    // the cancel has to cross over to the task.
    std::thread([h] { h.cancel(); }).join();
    join(rt.executor(), h);
    EXPECT_TRUE(h.done());
    EXPECT_TRUE(aborted.load());
    EXPECT_FALSE(went_on.load());
    // Only the join case has filled this handle. In the others it is a default one, on which both
    // calls do nothing.
    f.forever.cancel();
    join(rt.executor(), f.forever);
  }
}

TEST(Task, ACancelledTaskCannotWaitAgain) {
  Runtime rt;
  std::atomic<int> aborts{0};
  auto h = spawn(rt.executor(), [](std::atomic<int>& aborts) -> Task<void> {
    // The cancel breaks off the first sleep, and the next two must throw without sleeping, which
    // makes 3. If the first exception used the cancel up, the second round would sleep its hour.
    for (int i = 0; i < 3; ++i) {
      try {
        co_await sleep_for(1h);
      } catch (const std::system_error&) {
        ++aborts;
      }
    }
  }(aborts));
  settle_briefly();
  h.cancel();
  join(rt.executor(), h);
  EXPECT_EQ(aborts.load(), 3);  // every later wait throws at once
}

TEST(Task, CancelBeforeTheTaskFirstRunsStillEndsIt) {
  Runtime rt;
  // The cancel races with the worker that starts the task, and either may come first. Fifty rounds
  // give both orders a chance; nobody rings the bell, so a lost cancel would show as a hang.
  for (int i = 0; i < 50; ++i) {
    auto bell = Bell::make();
    auto h = spawn(rt.executor(),
                   [](std::shared_ptr<Bell> b) -> Task<void> { co_await b->wait(); }(bell));
    h.cancel();
    join(rt.executor(), h);
    EXPECT_TRUE(h.done());
  }
}

// A run time torn down while tasks wait on primitives that outlive it: the waiting tasks are
// dropped with the run time and later use of the primitives is harmless.
TEST(Runtime, StoppingWithTasksParkedOnLongerLivedPrimitivesIsSafe) {
  auto bell = Bell::make();
  auto [tx, rx] = channel<int>(1);
  auto [wtx, wrx] = watch(false);
  Mutex<int> m(0);
  std::optional<Mutex<int>::Guard> held;
  {
    Runtime rt;
    // Taken before the tasks start, so that the lock() spawned below has to queue behind this
    // guard.
    held.emplace(block_on(rt.executor(), m.lock()));
    spawn(rt.executor(), [](std::shared_ptr<Bell> b) -> Task<void> { co_await b->wait(); }(bell));
    spawn(rt.executor(), [](Receiver<int>& rx) -> Task<void> { (void)co_await rx.recv(); }(rx));
    spawn(rt.executor(), [](WatchReceiver rx) -> Task<void> { (void)co_await rx.changed(); }(wrx));
    spawn(rt.executor(), [](Mutex<int>& m) -> Task<void> { (void)co_await m.lock(); }(m));
    settle_briefly();
  }
  // Each of these three would wake one of the parked tasks, which went with their run time. A
  // waiter still registered would be resumed after its end.
  bell->ring();
  wtx.send(true);
  held.reset();
  Runtime again;
  // The value has to come back to this receiver, which shows that the abandoned recv() does not
  // swallow it.
  EXPECT_TRUE(block_on(again.executor(), tx.send(1)));
  EXPECT_EQ(*block_on(again.executor(), rx.recv()), 1);
  // The abandoned lock() was passed over: the mutex is free again.
  EXPECT_EQ(*block_on(again.executor(), m.lock()), 0);
}

TEST(Runtime, HandlesOutliveTheirRunTime) {
  // The joins at the end need a run time that still works, since the one that ran the tasks is
  // gone by then.
  Runtime other;
  TaskHandle finished;
  TaskHandle dropped;
  {
    Runtime rt;
    finished = spawn(rt.executor(), []() -> Task<void> { co_return; }());
    join(rt.executor(), finished);
    dropped = spawn(rt.executor(), []() -> Task<void> { co_await sleep_for(1h); }());
    settle_briefly();
    // Still asleep here, so what ends it is the run time going away at the end of this scope, not
    // a cancel.
    EXPECT_FALSE(dropped.done());
  }
  // A task dropped with its run time counts as ended; its handle stays usable.
  for (const TaskHandle& h : {finished, dropped}) {
    EXPECT_TRUE(h.done());
    h.cancel();
    join(other.executor(), h);
  }
}

}  // namespace
}  // namespace quire::rt
