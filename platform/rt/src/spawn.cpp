// Tracked and detached tasks.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <exception>
#include <mutex>

#include "quire/rt/detail/park.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::rt {
namespace detail {

struct TaskState {
  explicit TaskState(Executor ex) : strand(asio::make_strand(std::move(ex))) {}

  // The task runs on this strand, and the signal is only ever touched on it: emitting from a
  // foreign thread would race with the task installing and clearing its cancellation handlers.
  Executor strand;
  asio::cancellation_signal signal;
  std::atomic<bool> ended{false};

  std::mutex m;
  WaitQueue joiners;
};

namespace {

void finish(TaskState& s) {
  std::lock_guard lock(s.m);
  s.ended.store(true, std::memory_order_release);
  s.joiners.wake_all();
}

Task<void> join_task(std::shared_ptr<TaskState> s) {
  for (;;) {
    ParkedPtr p;
    {
      std::lock_guard lock(s->m);
      if (s->ended.load(std::memory_order_relaxed)) co_return;
      p = make_parked();
      s->joiners.push(p);
    }
    co_await park(std::move(p));
  }
}

Task<void> ended_at_once() { co_return; }

}  // namespace
}  // namespace detail

TaskHandle spawn(Executor ex, Task<void> task) {
  auto s = std::make_shared<detail::TaskState>(std::move(ex));
  asio::co_spawn(s->strand, std::move(task),
                 asio::bind_cancellation_slot(s->signal.slot(), [s](std::exception_ptr) {
                   // Whatever ended the task (return, cancellation, a stray exception) ends
                   // only the task.
                   detail::finish(*s);
                 }));
  return TaskHandle(std::move(s));
}

void spawn_detached(Executor ex, Task<void> task) {
  asio::co_spawn(std::move(ex), std::move(task), [](std::exception_ptr) {});
}

void TaskHandle::cancel() const {
  if (!state_) return;
  asio::post(state_->strand, [s = state_] { s->signal.emit(asio::cancellation_type::terminal); });
}

Task<void> TaskHandle::join() const {
  if (!state_) return detail::ended_at_once();
  return detail::join_task(state_);
}

bool TaskHandle::done() const { return !state_ || state_->ended.load(std::memory_order_acquire); }

}  // namespace quire::rt
