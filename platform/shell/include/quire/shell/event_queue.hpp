#pragma once
// Events on their way from any thread to the pages. Producers push; the GTK thread takes
// everything waiting at once and hands it to the page as one batch, so a page that falls
// behind receives fewer, larger batches instead of a growing backlog of single calls.
//
// A name may carry a backlog limit: of its events still waiting, only the newest `keep` are
// kept, older ones are dropped as newer ones arrive. Events are never reordered: what is
// taken is always a subsequence of what was pushed, in push order.
//
// A name may also carry an allowed delay: its events may wait that long for company, so that
// they reach the page together with what comes next. The queue says when what waits is due.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quire/result.hpp"

namespace quire::shell {

struct QueuedEvent {
  std::string name;
  std::string payload;  // JSON text

  friend bool operator==(const QueuedEvent&, const QueuedEvent&) = default;
};

// What the queue may hold at most, whatever the limits of single names. It only fills when the
// page stops taking events while unlimited ones keep coming.
struct EventQueueBounds {
  std::size_t events = 10'000;
  std::size_t bytes = std::size_t{32} << 20;  // names and payloads
};

class EventQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventQueue(EventQueueBounds bounds = {}) : bounds_(bounds) {}

  // Keeps only the newest `keep` waiting events named `name`; 0 lifts the limit. Applies to
  // the events pushed from now on.
  void limit_backlog(std::string_view name, std::size_t keep);

  // Lets events named `name` wait up to `delay` after their push before they are due; zero
  // (the default) makes them due at once. Applies to the events pushed from now on.
  void allow_delay(std::string_view name, Clock::duration delay);

  // Queues one event. True when the consumer must be woken: it was idle, or this event is due
  // before everything that was waiting. False when a wake is already due. An error when the
  // queue is full: the event is not queued.
  Result<bool> push(std::string name, std::string payload);

  // When the waiting events must be taken: the earliest of their push times plus their
  // allowed delays. Nothing when nothing waits.
  std::optional<Clock::time_point> due();

  // Everything waiting, oldest first. When nothing waits, the consumer counts as idle again:
  // the next push asks for a wake.
  std::vector<QueuedEvent> take();

  struct Taken {
    std::vector<QueuedEvent> events;            // everything waiting, when it may go
    std::optional<Clock::time_point> retry_at;  // otherwise when it may, if anything waits
  };
  // Everything waiting, if it is due at `now` and `now` is not before `not_before`; otherwise
  // nothing, and when to come back. One decision under one lock: an event pushed between a
  // look at due() and a take() would ride along before its time.
  Taken take_due(Clock::time_point now, Clock::time_point not_before);

 private:
  using Entries = std::list<QueuedEvent>;
  struct Limited {
    std::size_t keep = 0;
    std::deque<Entries::iterator> waiting;  // oldest first
  };

  std::vector<QueuedEvent> take_locked();  // mutex_ held

  static std::size_t weight(const QueuedEvent& event) {
    return event.name.size() + event.payload.size();
  }

  const EventQueueBounds bounds_;
  std::mutex mutex_;
  Entries entries_;
  std::size_t bytes_ = 0;
  std::map<std::string, Limited, std::less<>> limited_;
  std::map<std::string, Clock::duration, std::less<>> delays_;
  std::optional<Clock::time_point> due_;
  bool idle_ = true;
};

// The batch handed to the page: a JSON array of [name, payload] pairs in order. The payloads
// are already JSON and are written as they are.
std::string compose_batch(std::span<const QueuedEvent> events);

}  // namespace quire::shell
