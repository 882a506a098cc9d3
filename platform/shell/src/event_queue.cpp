/*
 * Holds events between the threads that push them and the consumer that takes them in batches, all
 * under one mutex. A push may displace older events of its own limited name, can bring the due
 * time nearer, and reports whether the consumer needs waking. A take empties the queue in push
 * order; one that finds nothing marks the consumer idle, so the next push wakes it.
 */
#include "quire/shell/event_queue.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace quire::shell {

void EventQueue::limit_backlog(std::string_view name, std::size_t keep) {
  std::lock_guard lock(mutex_);
  auto it = limited_.find(name);
  if (it == limited_.end()) {
    if (keep == 0) return;
    it = limited_.emplace(std::string(name), Limited{}).first;
  }
  // A lower limit takes effect at the next push of that name: going from 5 to 2 with 5 waiting,
  // that push evicts 4 and adds itself.
  it->second.keep = keep;
}

void EventQueue::allow_delay(std::string_view name, Clock::duration delay) {
  std::lock_guard lock(mutex_);
  if (delay <= Clock::duration::zero()) {
    if (auto it = delays_.find(name); it != delays_.end()) delays_.erase(it);
    return;
  }
  delays_.insert_or_assign(std::string(name), delay);
}

Result<bool> EventQueue::push(std::string name, std::string payload) {
  QueuedEvent event{std::move(name), std::move(payload)};
  const std::size_t size = weight(event);
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);

  // The older events of a limited name leave to make room for this one; they are counted out
  // before the bounds are checked, so a full queue refuses without dropping anything.
  Limited* limited = nullptr;
  std::size_t evicted = 0;
  std::size_t evicted_bytes = 0;
  if (auto it = limited_.find(event.name); it != limited_.end() && it->second.keep > 0) {
    limited = &it->second;
    if (limited->waiting.size() >= limited->keep) {
      evicted = limited->waiting.size() - limited->keep + 1;
      for (std::size_t i = 0; i < evicted; ++i) evicted_bytes += weight(*limited->waiting[i]);
    }
  }
  // Waiting events are part of `entries_`, so neither subtraction can wrap. With a bound of 100
  // events, 100 queued and 1 to evict, 99 count and the push may pass.
  if (entries_.size() - evicted >= bounds_.events ||
      bytes_ - evicted_bytes + size > bounds_.bytes) {
    return make_error("the page is not taking events: event `" + event.name + "` dropped");
  }
  for (std::size_t i = 0; i < evicted; ++i) {
    entries_.erase(limited->waiting.front());
    limited->waiting.pop_front();
  }
  bytes_ = bytes_ - evicted_bytes + size;
  entries_.push_back(std::move(event));
  if (limited != nullptr) limited->waiting.push_back(std::prev(entries_.end()));

  Clock::time_point due = now;
  if (auto it = delays_.find(entries_.back().name); it != delays_.end()) due += it->second;
  const bool sooner = due_ && due < *due_;
  // Only the earliest due time is kept, so one urgent event takes the delayed ones along with it.
  if (!due_ || sooner) due_ = due;

  // A consumer that is waiting for a later due time must look again when this one is sooner.
  const bool wake = idle_ || sooner;
  idle_ = false;
  return wake;
}

std::optional<EventQueue::Clock::time_point> EventQueue::due() {
  std::lock_guard lock(mutex_);
  return due_;
}

EventQueue::Taken EventQueue::take_due(Clock::time_point now, Clock::time_point not_before) {
  std::lock_guard lock(mutex_);
  if (due_) {
    const Clock::time_point at = std::max(*due_, not_before);
    // `idle_` stays false here, so the caller must come back at `at` by itself: a later push asks
    // for a wake only when it is due sooner.
    if (now < at) return Taken{{}, at};
  }
  return Taken{take_locked(), std::nullopt};
}

std::vector<QueuedEvent> EventQueue::take() {
  std::lock_guard lock(mutex_);
  return take_locked();
}

std::vector<QueuedEvent> EventQueue::take_locked() {
  if (entries_.empty()) {
    idle_ = true;
    return {};
  }
  std::vector<QueuedEvent> out;
  out.reserve(entries_.size());
  for (QueuedEvent& event : entries_) out.push_back(std::move(event));
  entries_.clear();
  bytes_ = 0;
  due_.reset();
  // These iterators point into `entries_` and died with the clear above; a later eviction would
  // erase through them.
  for (auto& [name, limited] : limited_) limited.waiting.clear();
  return out;
}

std::string compose_batch(std::span<const QueuedEvent> events) {
  std::size_t size = 2;
  for (const QueuedEvent& event : events) size += event.name.size() + event.payload.size() + 8;
  std::string text;
  text.reserve(size);
  text += '[';
  for (const QueuedEvent& event : events) {
    if (text.size() > 1) text += ',';
    text += '[';
    text +=
        nlohmann::json(event.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += ',';
    // The payload goes in unescaped, so it must already be JSON: `a` with 1 and `b` with 2 give
    // [["a",1],["b",2]].
    text += event.payload;
    text += ']';
  }
  text += ']';
  return text;
}

}  // namespace quire::shell
