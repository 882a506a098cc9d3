#pragma once
// An asynchronous mutex: a task that finds it held is parked, never a worker thread. Waiters get
// the lock in the order they asked for it; an unlock hands it straight to the oldest waiter, so a
// newcomer cannot barge past the queue.

#include <memory>
#include <mutex>
#include <utility>

#include "quire/rt/detail/park.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::rt {

namespace detail {

struct LockCore {
  std::mutex m;
  bool locked = false;
  WaitQueue waiters;
};

Task<void> acquire(std::shared_ptr<LockCore> core);
void release(LockCore& core);

}  // namespace detail

template <class T>
class Mutex {
  struct State {
    explicit State(T v) : value(std::move(v)) {}
    detail::LockCore core;
    T value;
  };

 public:
  explicit Mutex(T value = T{}) : state_(std::make_shared<State>(std::move(value))) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Move-only proof of holding the lock. The state is shared, so a guard (or a waiting lock())
  // stays valid even when the Mutex itself is destroyed meanwhile.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    T& operator*() const { return state_->value; }
    T* operator->() const { return &state_->value; }

   private:
    friend class Mutex;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void unlock() {
      if (state_) detail::release(state_->core);
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  Task<Guard> lock() { return lock_shared(state_); }

 private:
  static Task<Guard> lock_shared(std::shared_ptr<State> s) {
    co_await detail::acquire(std::shared_ptr<detail::LockCore>(s, &s->core));
    co_return Guard(std::move(s));
  }

  std::shared_ptr<State> state_;
};

}  // namespace quire::rt
