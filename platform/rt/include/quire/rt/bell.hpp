#pragma once
// A level-triggered doorbell. Sources (channels, watches) ring it; the one task that owns it waits
// on it and then polls its sources in an order of its own choosing, without waiting. Because a
// ring is remembered until the next wait takes it, and the sources are polled after every wake,
// nothing that arrives can be missed however the rings and the polls interleave.

#include <chrono>
#include <memory>
#include <mutex>

#include "quire/rt/detail/park.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::rt {

class Bell : public std::enable_shared_from_this<Bell> {
  struct Key {};

 public:
  explicit Bell(Key) {}
  static std::shared_ptr<Bell> make();

  // Any thread. With no waiter the ring is remembered; several rings before a wait count as one.
  void ring();
  // Returns at once if rung since the last wait took a ring, else waits for one. Cancellable.
  Task<void> wait();
  // As wait(), but returns at the deadline at the latest.
  Task<void> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  static Task<void> wait_impl(std::shared_ptr<Bell> bell,
                              std::chrono::steady_clock::time_point deadline);
  std::mutex m_;
  bool rung_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace quire::rt
