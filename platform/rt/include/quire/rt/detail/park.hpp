#pragma once
// The one way a task waits in this run time. Every primitive keeps its own small state under a
// std::mutex plus queues of Parked records; a task registers a record under that mutex, lets go
// of it and then parks on the record. The record is shared between the queue and the task, so
// either side may act first: a wake that lands before the task parks is kept, and a cancellation
// or timeout that lands after a wake changes nothing.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>

#include "quire/rt/runtime.hpp"

namespace quire::rt::detail {

struct Parked;
using ParkedPtr = std::shared_ptr<Parked>;

ParkedPtr make_parked();

// Resumes the waiter. False when it had already been woken or withdrawn (cancelled, timed out, or
// abandoned by a stopping run time): a primitive that hands something over must then offer it
// to the next waiter instead.
bool wake(Parked& p);

// Takes the waiter out of the race: true when it had not been woken yet.
bool withdraw(Parked& p);

// Whether the record has been woken (as opposed to pending or withdrawn).
bool woken(const Parked& p);

// Whether the record is finished either way; such records are dead weight in a queue.
bool settled(const Parked& p);

// Suspends until woken. A cancelled task leaves with system_error(operation_aborted).
Task<void> park(ParkedPtr p);

// As park, but also ends at the deadline: true when woken, false when the deadline came first.
Task<bool> park_until(ParkedPtr p, std::chrono::steady_clock::time_point deadline);

// FIFO of parked waiters. Not synchronised itself: it lives under its owner's mutex.
class WaitQueue {
 public:
  void push(ParkedPtr p) {
    // Waiters that timed out or were cancelled stay queued until a wake passes over them; sweep
    // them now and then so a waiter that keeps timing out cannot grow the queue without bound.
    if (q_.size() >= sweep_at_) {
      std::erase_if(q_, [](const ParkedPtr& w) { return settled(*w); });
      sweep_at_ = std::max<std::size_t>(kMinSweep, q_.size() * 2);
    }
    q_.push_back(std::move(p));
  }

  // Wakes the oldest waiter that still waits; false when there was none.
  bool wake_one() {
    while (!q_.empty()) {
      ParkedPtr p = std::move(q_.front());
      q_.pop_front();
      if (wake(*p)) return true;
    }
    return false;
  }

  void wake_all() {
    std::deque<ParkedPtr> q;
    q.swap(q_);
    for (auto& p : q) wake(*p);
  }

 private:
  static constexpr std::size_t kMinSweep = 16;
  std::deque<ParkedPtr> q_;
  std::size_t sweep_at_ = kMinSweep;
};

}  // namespace quire::rt::detail
