// The queue between the senders of events and the page: order, backlog limits, bounds, wakes,
// and the batch text the page parses.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quire/shell/event_queue.hpp"

namespace quire::shell {
namespace {

using nlohmann::json;

struct Limit {
  const char* name;
  std::size_t keep;
};

// Pushes "name:i" events (payload i) and returns what one take sees as "name:i" strings.
std::vector<std::string> pushed_then_taken(const std::vector<Limit>& limits,
                                           const std::vector<std::string>& pushes) {
  EventQueue queue;
  for (const Limit& limit : limits) queue.limit_backlog(limit.name, limit.keep);
  for (const std::string& push : pushes) {
    const auto colon = push.find(':');
    EXPECT_TRUE(queue.push(push.substr(0, colon), push.substr(colon + 1)).ok()) << push;
  }
  std::vector<std::string> taken;
  for (const QueuedEvent& event : queue.take()) taken.push_back(event.name + ":" + event.payload);
  return taken;
}

TEST(EventQueue, TakesASubsequenceOfThePushesInOrder) {
  struct Case {
    const char* label;
    std::vector<Limit> limits;
    std::vector<std::string> pushes;
    std::vector<std::string> taken;
  } cases[] = {
      {"unlimited names keep everything",
       {},
       {"a:1", "b:2", "a:3", "c:4"},
       {"a:1", "b:2", "a:3", "c:4"}},
      {"latest only moves to the newest position",
       {{"snap", 1}},
       {"snap:1", "s:2", "snap:3", "s:4", "snap:5", "s:6"},
       {"s:2", "s:4", "snap:5", "s:6"}},
      {"keep last three",
       {{"t", 3}},
       {"t:1", "t:2", "x:3", "t:4", "t:5", "t:6", "x:7"},
       {"x:3", "t:4", "t:5", "t:6", "x:7"}},
      {"below the limit nothing is dropped",
       {{"t", 5}},
       {"t:1", "t:2", "x:3"},
       {"t:1", "t:2", "x:3"}},
      {"two limited names are independent",
       {{"snap", 1}, {"t", 2}},
       {"t:1", "snap:2", "t:3", "snap:4", "t:5", "status:6"},
       {"t:3", "snap:4", "t:5", "status:6"}},
      {"a lifted limit keeps everything", {{"t", 1}, {"t", 0}}, {"t:1", "t:2"}, {"t:1", "t:2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pushed_then_taken(c.limits, c.pushes), c.taken) << c.label;
}

TEST(EventQueue, LimitsCountFromTheLastTake) {
  EventQueue queue;
  queue.limit_backlog("snap", 1);
  ASSERT_TRUE(queue.push("snap", "1").ok());
  EXPECT_EQ(queue.take(), (std::vector<QueuedEvent>{{"snap", "1"}}));
  ASSERT_TRUE(queue.push("snap", "2").ok());
  ASSERT_TRUE(queue.push("snap", "3").ok());
  EXPECT_EQ(queue.take(), (std::vector<QueuedEvent>{{"snap", "3"}}));
  EXPECT_TRUE(queue.take().empty());
}

TEST(EventQueue, AsksForAWakeOnlyWhenTheConsumerIsIdle) {
  EventQueue queue;
  EXPECT_EQ(queue.push("a", "1").value(), true);
  EXPECT_EQ(queue.push("a", "2").value(), false);
  EXPECT_EQ(queue.take().size(), 2u);
  // Taken but not yet found empty: the consumer is still at work and comes back for more.
  EXPECT_EQ(queue.push("a", "3").value(), false);
  EXPECT_EQ(queue.take().size(), 1u);
  EXPECT_TRUE(queue.take().empty());
  EXPECT_EQ(queue.push("a", "4").value(), true);
}

// Events allowed to wait are due that long after their push; the first event due sooner than
// what waits wakes the consumer, which may be waiting for the later time.
TEST(EventQueue, AllowedDelaysSetWhenWhatWaitsIsDue) {
  using namespace std::chrono_literals;
  EventQueue queue;
  queue.allow_delay("late", 10s);
  EXPECT_FALSE(queue.due().has_value());

  const auto before = EventQueue::Clock::now();
  EXPECT_EQ(queue.push("late", "1").value(), true);  // idle consumer
  ASSERT_TRUE(queue.due().has_value());
  EXPECT_GE(*queue.due(), before + 10s);
  EXPECT_EQ(queue.push("late", "2").value(), false);  // due no sooner
  EXPECT_GE(*queue.due(), before + 10s);

  EXPECT_EQ(queue.push("now", "3").value(), true);  // due at once: the consumer looks again
  EXPECT_LE(*queue.due(), EventQueue::Clock::now());
  EXPECT_EQ(queue.push("late", "4").value(), false);
  EXPECT_EQ(queue.push("now", "5").value(), false);  // already due

  std::vector<std::string> order;
  for (const QueuedEvent& event : queue.take()) order.push_back(event.payload);
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_FALSE(queue.due().has_value());

  // A lifted allowance makes the name due at once again.
  queue.allow_delay("late", 0s);
  queue.push("late", "6").value();
  EXPECT_LE(*queue.due(), EventQueue::Clock::now());
}

// The consumer decides and takes in one step: what is not due yet stays, whatever came in
// since it last looked, and the answer says when to come back.
TEST(EventQueue, TakeDueTakesOnlyWhatMayGo) {
  using namespace std::chrono_literals;
  using Clock = EventQueue::Clock;
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* label;
    std::vector<std::string> pushes;  // names; "late" may wait 10 s
    Clock::duration now;              // from t0
    Clock::duration not_before;       // from t0
    std::size_t taken;
    bool retry;
  };
  const Case cases[] = {
      {"nothing waits", {}, 0s, 0s, 0, false},
      {"a delayed event alone stays until it is due", {"late"}, 1s, 0s, 0, true},
      {"and goes once it is", {"late"}, 11s, 0s, 1, false},
      {"an event due at once takes the delayed ones along", {"late", "now"}, 1s, 0s, 2, false},
      {"the spacing holds back what is due", {"now"}, 1s, 2s, 0, true},
      {"until it is over", {"now"}, 2s, 2s, 1, false},
  };
  for (const Case& c : cases) {
    EventQueue queue;
    queue.allow_delay("late", 10s);
    for (const std::string& name : c.pushes) ASSERT_TRUE(queue.push(name, "{}").ok());
    EventQueue::Taken taken = queue.take_due(t0 + c.now, t0 + c.not_before);
    EXPECT_EQ(taken.events.size(), c.taken) << c.label;
    EXPECT_EQ(taken.retry_at.has_value(), c.retry) << c.label;
    if (taken.retry_at) {
      EXPECT_GT(*taken.retry_at, t0 + c.now) << c.label;
    }
    // What stayed is still there, in full, for a plain take.
    EXPECT_EQ(queue.take().size(), c.pushes.size() - c.taken) << c.label;
  }
}

// Found empty by take_due, the consumer is idle: the next push asks for a wake.
TEST(EventQueue, TakeDueOnAnEmptyQueueMarksTheConsumerIdle) {
  EventQueue queue;
  const auto now = [] { return EventQueue::Clock::now(); };
  ASSERT_TRUE(queue.push("a", "1").ok());
  EXPECT_EQ(queue.take_due(now(), now()).events.size(), 1u);
  EXPECT_EQ(queue.push("a", "2").value(), false);  // taken, not yet found empty
  EXPECT_EQ(queue.take_due(now(), now()).events.size(), 1u);
  EXPECT_TRUE(queue.take_due(now(), now()).events.empty());
  EXPECT_EQ(queue.push("a", "3").value(), true);
}

TEST(EventQueue, RefusesBeyondItsBoundsWithoutDroppingWhatWaits) {
  EventQueue queue(EventQueueBounds{.events = 3, .bytes = 100});
  queue.limit_backlog("snap", 1);
  ASSERT_TRUE(queue.push("s", "1").ok());
  ASSERT_TRUE(queue.push("s", "2").ok());
  ASSERT_TRUE(queue.push("snap", "3").ok());
  const auto full = queue.push("s", "4");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "the page is not taking events: event `s` dropped");
  // A limited name replaces its own waiting event, so it still fits.
  ASSERT_TRUE(queue.push("snap", "5").ok());
  EXPECT_EQ(queue.take(), (std::vector<QueuedEvent>{{"s", "1"}, {"s", "2"}, {"snap", "5"}}));

  // Bytes: name and payload count.
  ASSERT_TRUE(queue.push("big", std::string(90, 'x')).ok());
  EXPECT_FALSE(queue.push("b", "12345678901").ok());
  EXPECT_TRUE(queue.push("b", "123456").ok());  // exactly full
  ASSERT_EQ(queue.take().size(), 2u);
  EXPECT_TRUE(queue.push("big", std::string(97, 'x')).ok());
}

TEST(EventQueue, ManyProducersLoseNothingUnlimitedAndKeepEachOnesOrder) {
  EventQueue queue;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&queue, t] {
      for (int i = 0; i < kPerThread; ++i) {
        while (!queue.push("p" + std::to_string(t), std::to_string(i)).ok())
          std::this_thread::yield();
      }
    });
  }
  std::size_t total = 0;
  while (total < 4 * kPerThread) {
    for (const QueuedEvent& event : queue.take()) {
      seen[event.name[1] - '0'].push_back(std::stoi(event.payload));
      ++total;
    }
  }
  for (std::thread& producer : producers) producer.join();
  for (const std::vector<int>& one : seen) {
    ASSERT_EQ(one.size(), std::size_t{kPerThread});
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(one[i], i);
  }
}

TEST(EventQueue, BatchTextIsAnArrayOfNameAndPayloadPairs) {
  const std::vector<QueuedEvent> events = {
      {"depth", R"({"bids":[[1.5,2]],"x":null})"},
      {"say \"hi\"\n", R"("\u00e9")"},
      {"n", "42"},
  };
  const json batch = json::parse(compose_batch(events));
  EXPECT_EQ(batch, json::parse(R"([["depth",{"bids":[[1.5,2]],"x":null}],)"
                               R"(["say \"hi\"\n","\u00e9"],["n",42]])"));
  EXPECT_EQ(compose_batch({}), "[]");
}

}  // namespace
}  // namespace quire::shell
