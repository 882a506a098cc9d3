// Bounded channel: ordering, back-pressure, and both ways of ending.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quire/rt/bell.hpp"
#include "quire/rt/channel.hpp"
#include "support.hpp"

namespace quire::rt {
namespace {

using namespace std::chrono_literals;
using testing::join;
using testing::settle_briefly;
using testing::wait_until;

// Has no default constructor, so a channel of it compiles only if neither the queue nor the result
// of try_recv() needs an empty item to start from.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(Channel, ReceiverDrainsEveryQueuedItemAfterTheSenderEnds) {
  Runtime rt;
  auto [tx, rx] = channel<std::string>(8);
  auto got = block_on(
      rt.executor(),
      [](Sender<std::string> tx, Receiver<std::string> rx) -> Task<std::vector<std::string>> {
        // Capacity 8 leaves room for all five. The same coroutine receives later, so a send that
        // had to wait for room would wait for itself.
        for (const char* s : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(co_await tx.send(s));
        { auto gone = std::move(tx); }
        std::vector<std::string> out;
        while (auto item = co_await rx.recv()) out.push_back(*item);
        // Closed stays closed.
        EXPECT_FALSE((co_await rx.recv()).has_value());
        EXPECT_EQ(rx.try_recv().state, TryRecv<std::string>::State::Closed);
        co_return out;
      }(std::move(tx), std::move(rx)));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(Channel, TryRecvReportsEmptyItemAndClosedInTurn) {
  Runtime rt;
  auto [tx, rx] = channel<NoDefault>(2);
  // The queue is empty here and again at the last check, but only there is the sender gone. That
  // alone turns Empty into Closed.
  EXPECT_EQ(rx.try_recv().state, TryRecv<NoDefault>::State::Empty);
  EXPECT_TRUE(block_on(rt.executor(), tx.send(NoDefault(7))));
  auto r = rx.try_recv();
  ASSERT_EQ(r.state, TryRecv<NoDefault>::State::Item);
  EXPECT_EQ(r.item->value, 7);
  EXPECT_EQ(rx.try_recv().state, TryRecv<NoDefault>::State::Empty);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv().state, TryRecv<NoDefault>::State::Closed);
}

TEST(Channel, MoveOnlyItemsPassThrough) {
  Runtime rt;
  auto [tx, rx] = channel<std::unique_ptr<int>>(1);
  // A unique_ptr cannot be copied, so this compiles only if the item is moved all the way from
  // send() to recv().
  EXPECT_TRUE(block_on(rt.executor(), tx.send(std::make_unique<int>(42))));
  auto got = block_on(rt.executor(), rx.recv());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 42);
}

TEST(Channel, SendFailsAtOnceWhenTheReceiverIsGone) {
  Runtime rt;
  auto [tx, rx] = channel<int>(4);
  EXPECT_TRUE(block_on(rt.executor(), tx.send(1)));
  { auto gone = std::move(rx); }
  // Three of the four places are still free, so the false comes from the missing receiver and not
  // from a full queue.
  EXPECT_FALSE(block_on(rt.executor(), tx.send(2)));
  EXPECT_FALSE(block_on(rt.executor(), tx.send(3)));
}

TEST(Channel, SendBlockedOnAFullChannelFailsWhenTheReceiverGoes) {
  Runtime rt;
  auto [tx, rx] = channel<int>(1);
  // Stays -1 while the second send has not returned; then 1 means sent and 0 means refused. This
  // tells a send that waits from one that failed early.
  std::atomic<int> result{-1};
  auto h = spawn(rt.executor(), [](Sender<int> tx, std::atomic<int>& result) -> Task<void> {
    EXPECT_TRUE(co_await tx.send(1));
    result = (co_await tx.send(2)) ? 1 : 0;  // no room: waits
  }(std::move(tx), result));
  settle_briefly();
  EXPECT_FALSE(h.done());
  EXPECT_EQ(result.load(), -1);
  // Dropped from a thread that is not a worker, while the send waits.
  { auto gone = std::move(rx); }
  join(rt.executor(), h);
  EXPECT_EQ(result.load(), 0);
}

TEST(Channel, RecvWaitingOnAnEmptyChannelEndsWhenTheSenderGoes) {
  Runtime rt;
  auto [tx, rx] = channel<int>(1);
  // The same three values as in the test above: -1 is still waiting, 0 is the end of the channel,
  // 1 would be an item from nowhere.
  std::atomic<int> result{-1};
  auto h = spawn(rt.executor(), [](Receiver<int> rx, std::atomic<int>& result) -> Task<void> {
    auto r = co_await rx.recv();
    result = r ? 1 : 0;
  }(std::move(rx), result));
  settle_briefly();
  EXPECT_FALSE(h.done());
  { auto gone = std::move(tx); }
  join(rt.executor(), h);
  EXPECT_EQ(result.load(), 0);
}

TEST(Channel, SendWaitsForRoomAndNeverExceedsCapacity) {
  Runtime rt;
  constexpr int kCap = 3;
  auto [tx, rx] = channel<int>(kCap);
  std::atomic<int> sent{0};
  auto h = spawn(rt.executor(), [](Sender<int> tx, std::atomic<int>& sent) -> Task<void> {
    for (int i = 0; i < 10; ++i) {
      if (!co_await tx.send(i)) co_return;
      ++sent;
    }
  }(std::move(tx), sent));
  // First the three sends that fit must finish. The pause after it then gives a wrong fourth one
  // time to show itself.
  ASSERT_TRUE(wait_until([&] { return sent.load() >= kCap; }));
  settle_briefly();
  EXPECT_EQ(sent.load(), kCap);  // the fourth send waits for room
  EXPECT_FALSE(h.done());

  // For the first item (i = 0) at most 0 + 1 + 3 = 4 sends may have completed; from i = 6 on the
  // bound is 10 or more and no longer restricts. It is only an upper limit, as the producer may
  // lag behind.
  for (int i = 0; i < 10; ++i) {
    auto item = block_on(rt.executor(), rx.recv());
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(*item, i);
    // A send completes only when the queue has room, so completed sends can lead the items
    // taken (i + 1) by the capacity at most.
    EXPECT_LE(sent.load(), i + 1 + kCap);
  }
  join(rt.executor(), h);
  EXPECT_EQ(sent.load(), 10);
  // The sender lived in the producer's coroutine and ended with it, so the emptied channel is
  // closed and this does not wait.
  EXPECT_FALSE(block_on(rt.executor(), rx.recv()).has_value());
}

// Sender and receiver on different run times, hence certainly on different threads; every wake
// crosses from one io_context to the other.
TEST(Channel, ManyItemsAcrossThreadsArriveOnceInOrder) {
  struct Case {
    std::size_t capacity;
    std::uint64_t items;
  };
  // Capacity one parks on nearly every item, so it gets fewer to stay quick.
  for (const Case c : {Case{1, 20'000}, Case{16, 100'000}, Case{1000, 100'000}}) {
    SCOPED_TRACE(c.capacity);
    const std::uint64_t kItems = c.items;
    Runtime producer_rt;
    Runtime consumer_rt;
    auto [tx, rx] = channel<std::uint64_t>(c.capacity);
    auto producer =
        spawn(producer_rt.executor(), [](Sender<std::uint64_t> tx, std::uint64_t n) -> Task<void> {
          for (std::uint64_t i = 0; i < n; ++i) {
            if (!co_await tx.send(i)) co_return;
          }
        }(std::move(tx), kItems));
    auto consumed =
        block_on(consumer_rt.executor(), [](Receiver<std::uint64_t> rx) -> Task<std::uint64_t> {
          // Both the next value due and the count so far. A lost, repeated or swapped item
          // therefore differs from it at once, and at the end it must equal the number sent.
          std::uint64_t expected = 0;
          while (auto item = co_await rx.recv()) {
            if (*item != expected) {
              // ASSERT macros leave with a plain return, which a coroutine does not allow. The
              // co_return below drops the receiver, so the producer's next send fails and the join
              // at the end does not hang.
              ADD_FAILURE() << "got " << *item << " expected " << expected;
              co_return expected;
            }
            ++expected;
          }
          co_return expected;
        }(std::move(rx)));
    EXPECT_EQ(consumed, kItems);
    join(producer_rt.executor(), producer);
  }
}

TEST(Channel, AttachedBellRingsOnSendAndOnClose) {
  Runtime rt;
  auto [tx, rx] = channel<int>(4);
  auto bell = Bell::make();
  // Attached while the channel is empty and open, so there is nothing to ring for yet.
  rx.attach(bell);
  auto ex = rt.executor();

  auto waiter = [&] {
    // One task waits for one ring, so each event gets a new waiter.
    return spawn(ex, [](std::shared_ptr<Bell> b) -> Task<void> { co_await b->wait(); }(bell));
  };

  auto h1 = waiter();
  settle_briefly();
  EXPECT_FALSE(h1.done()) << "rang with nothing sent";
  EXPECT_TRUE(block_on(ex, tx.send(1)));
  join(ex, h1);

  auto h2 = waiter();
  settle_briefly();
  // The item sent above is still unread, yet the bell stays silent: the send itself rang it, and
  // an item left in the queue does not ring it again.
  EXPECT_FALSE(h2.done());
  { auto gone = std::move(tx); }
  join(ex, h2);
  // Closing leaves the queue alone, so the unread item comes out first and Closed is reported
  // after it.
  EXPECT_EQ(rx.try_recv().state, TryRecv<int>::State::Item);
  EXPECT_EQ(rx.try_recv().state, TryRecv<int>::State::Closed);
}

TEST(Channel, AttachingToAChannelWithPendingItemsRingsAtOnce) {
  Runtime rt;
  auto [tx, rx] = channel<int>(4);
  // Sent before any bell was there, and nothing follows it. Only the attach itself can make the
  // ring the wait below needs.
  EXPECT_TRUE(block_on(rt.executor(), tx.send(1)));
  auto bell = Bell::make();
  rx.attach(bell);
  block_on(rt.executor(), bell->wait());  // would hang if the pending item went unnoticed
  EXPECT_EQ(rx.try_recv().state, TryRecv<int>::State::Item);
}

// A producer that waits on something else (a quiet source) learns at once that nobody reads.
TEST(Channel, SenderBellRingsWhenTheReceiverGoes) {
  Runtime rt;
  auto [tx, rx] = channel<int>(4);
  auto bell = Bell::make();
  tx.attach(bell);
  EXPECT_TRUE(tx.receiver_alive());
  auto ex = rt.executor();
  auto h = spawn(ex, [](std::shared_ptr<Bell> b) -> Task<void> { co_await b->wait(); }(bell));
  settle_briefly();
  EXPECT_FALSE(h.done()) << "rang with the receiver still there";
  // A whole send and receive pass while the waiter stands. It must still be waiting afterwards, so
  // that its end can be put down to the receiver alone.
  EXPECT_TRUE(block_on(ex, tx.send(1)));
  EXPECT_TRUE(block_on(ex, rx.recv()).has_value());
  settle_briefly();
  EXPECT_FALSE(h.done()) << "sends and receives are no concern of the sender's bell";
  { auto gone = std::move(rx); }
  join(ex, h);
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, SenderBellAttachedAfterTheReceiverWentRingsAtOnce) {
  Runtime rt;
  struct Case {
    const char* name;
    bool move_sender_away;
  };
  for (const Case c : {Case{"receiver dropped", false}, Case{"moved-from sender", true}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = channel<int>(1);
    Sender<int> moved_to = std::move(tx);
    // After the move `tx` belongs to no channel. In the second case it is the one tested while the
    // receiver still lives, and it must answer as if the receiver were gone, or a producer would
    // wait on it for good.
    Sender<int>& attached = c.move_sender_away ? tx : moved_to;  // NOLINT(bugprone-use-after-move)
    if (!c.move_sender_away) {
      // The receiver ends with this block, before the bell is attached.
      auto gone = std::move(rx);
    }
    EXPECT_FALSE(attached.receiver_alive());
    auto bell = Bell::make();
    attached.attach(bell);
    block_on(rt.executor(), bell->wait());  // would hang if the ring were missed
  }
}

TEST(Channel, MovedFromEndsBehaveAsClosed) {
  Runtime rt;
  auto [tx, rx] = channel<int>(1);
  auto tx2 = std::move(tx);
  auto rx2 = std::move(rx);
  // None of these three calls may wait: the ends have no channel left, and a block_on() that
  // waited would hang the test.
  EXPECT_FALSE(block_on(rt.executor(), tx.send(1)));             // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(rx.try_recv().state, TryRecv<int>::State::Closed);   // NOLINT
  EXPECT_FALSE(block_on(rt.executor(), rx.recv()).has_value());  // NOLINT
  // The channel went along with the moves. Capacity is one and 5 comes out, so the refused send of
  // 1 left nothing in the queue.
  EXPECT_TRUE(block_on(rt.executor(), tx2.send(5)));
  EXPECT_EQ(*block_on(rt.executor(), rx2.recv()), 5);
}

}  // namespace
}  // namespace quire::rt
