#pragma once
// Tasks that run on their own and can be cancelled and awaited from anywhere.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::rt {

namespace detail {
struct TaskState;
}

// Told once, on the task's own strand, the text of the exception that ended a task, unless that
// exception was the task's cancellation. Called after the task's frame is gone: what it held
// has been let go already.
using OnFailure = std::function<void(const std::string& error)>;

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
  friend TaskHandle spawn(Executor ex, Task<void> task, OnFailure on_failure);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// An exception that escapes the task ends only the task, never the worker thread; `on_failure`
// hears of it unless it was the cancellation. Without one (tests) a failure passes unheard, so
// the program's own tasks always pass one.
TaskHandle spawn(Executor ex, Task<void> task, OnFailure on_failure = {});
void spawn_detached(Executor ex, Task<void> task, OnFailure on_failure = {});

// The text of the exception `e` holds, or nullopt for none and for a cancellation (the
// operation_aborted that ends a cancelled wait).
std::optional<std::string> failure_text(const std::exception_ptr& e);

// Awaits `task` and gives its failure as an error (the exception's text) instead of throwing
// it, for a task that must still say why and let go of what it holds in a set order before it
// ends. A cancellation is rethrown as it came.
Task<Status> failure_of(Task<void> task);

}  // namespace quire::rt
