#pragma once
// Tasks that run on their own and can be cancelled and awaited from anywhere.

#include <memory>

#include "quire/rt/runtime.hpp"

namespace quire::rt {

namespace detail {
struct TaskState;
}

// Copyable; all copies refer to the same task. A default-constructed handle refers to no task:
// it counts as done, join() returns at once and cancel() does nothing.
class TaskHandle {
 public:
  TaskHandle() = default;

  // Ends the task's current or next wait with operation_aborted. Callable from any thread; the
  // request is carried out on the task's own strand, never concurrently with the task.
  void cancel() const;
  // Resumes when the task has ended, finished or cancelled.
  Task<void> join() const;
  bool done() const;

 private:
  friend TaskHandle spawn(Executor ex, Task<void> task);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// An exception that escapes the task ends it quietly; it never reaches the worker thread.
TaskHandle spawn(Executor ex, Task<void> task);
void spawn_detached(Executor ex, Task<void> task);

}  // namespace quire::rt
