#include "quire/rt/bell.hpp"

namespace quire::rt {

std::shared_ptr<Bell> Bell::make() { return std::make_shared<Bell>(Key{}); }

void Bell::ring() {
  std::lock_guard lock(m_);
  rung_ = true;
  // Every waiter rechecks rung_ when it runs; the first one takes the ring.
  waiters_.wake_all();
}

// The frame holds a share of the bell, so dropping the last outside reference while a task waits
// leaves nothing dangling.
Task<void> Bell::wait_impl(std::shared_ptr<Bell> bell,
                           std::chrono::steady_clock::time_point deadline) {
  const bool timed = deadline != std::chrono::steady_clock::time_point::max();
  for (;;) {
    detail::ParkedPtr p;
    {
      std::lock_guard lock(bell->m_);
      if (bell->rung_) {
        bell->rung_ = false;
        co_return;
      }
      if (timed && std::chrono::steady_clock::now() >= deadline) co_return;
      p = detail::make_parked();
      bell->waiters_.push(p);
    }
    if (timed) {
      if (!co_await detail::park_until(std::move(p), deadline)) co_return;
    } else {
      co_await detail::park(std::move(p));
    }
  }
}

Task<void> Bell::wait() {
  return wait_impl(shared_from_this(), std::chrono::steady_clock::time_point::max());
}

Task<void> Bell::wait_until(std::chrono::steady_clock::time_point deadline) {
  return wait_impl(shared_from_this(), deadline);
}

}  // namespace quire::rt
