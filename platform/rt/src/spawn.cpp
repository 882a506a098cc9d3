// Tracked and detached tasks.
//
// A tracked task runs on a strand of its own, kept in its TaskState so that cancel() can post the
// cancellation onto it. A strand must not outlive its io_context (its destructor reaches into
// the context's strand service), yet handles may well outlive the run time. So every TaskState
// is listed by context, and a TaskService drops the strands of that context's tasks when the
// context shuts down; those tasks then count as ended.

#include "quire/rt/spawn.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <asio/error.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "quire/rt/detail/park.hpp"

namespace quire::rt {
namespace detail {

struct TaskState {
  explicit TaskState(Executor ex);
  ~TaskState();
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  // The cancellation signal is only ever emitted on the strand: emitting from a foreign thread
  // would race with the task installing and clearing its cancellation handlers.
  asio::cancellation_signal signal;
  std::atomic<bool> ended{false};

  std::mutex m;
  std::optional<Executor> strand;  // guarded by m; empty once the task ended or was dropped
  WaitQueue joiners;               // guarded by m

  // Registry links, guarded by g_registry_mutex.
  asio::execution_context* context = nullptr;
  TaskState* prev = nullptr;
  TaskState* next = nullptr;
};

namespace {

std::mutex g_registry_mutex;
TaskState* g_registry = nullptr;

// Called with s.m held.
void mark_ended(TaskState& s) {
  s.ended.store(true, std::memory_order_release);
  s.joiners.wake_all();
}

class TaskService : public asio::execution_context::service {
 public:
  using key_type = TaskService;
  inline static asio::execution_context::id id;
  explicit TaskService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void shutdown() override {
    std::lock_guard reg(g_registry_mutex);
    for (TaskState* s = g_registry; s != nullptr; s = s->next) {
      if (s->context != &context()) continue;
      std::lock_guard lock(s->m);
      s->strand.reset();
      mark_ended(*s);
    }
  }
};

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

TaskState::TaskState(Executor ex) : strand(asio::make_strand(ex)) {
  context = &asio::query(ex, asio::execution::context);
  asio::use_service<TaskService>(*context);
  std::lock_guard reg(g_registry_mutex);
  next = g_registry;
  if (g_registry) g_registry->prev = this;
  g_registry = this;
}

TaskState::~TaskState() {
  std::lock_guard reg(g_registry_mutex);
  if (prev) {
    prev->next = next;
  } else {
    g_registry = next;
  }
  if (next) next->prev = prev;
}

}  // namespace detail

std::optional<std::string> failure_text(const std::exception_ptr& e) {
  if (!e) return std::nullopt;
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& error) {
    if (error.code() == asio::error::operation_aborted) return std::nullopt;
    return std::string(error.what());
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("an exception of unknown type");
  }
}

Task<Status> failure_of(Task<void> task) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return Status{};
  std::optional<std::string> text = failure_text(failure);
  if (!text) std::rethrow_exception(failure);
  co_return make_error(std::move(*text));
}

TaskHandle spawn(Executor ex, Task<void> task, OnFailure on_failure) {
  auto s = std::make_shared<detail::TaskState>(std::move(ex));
  Executor strand = *s->strand;
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(
                     s->signal.slot(), [s, report = std::move(on_failure)](std::exception_ptr e) {
                       // Whatever ended the task (return, cancellation, a stray exception) ends
                       // only the task. This runs on the strand, the last use of it; the report
                       // comes before the task counts as ended, so a joiner finds it made.
                       if (report) {
                         if (std::optional<std::string> text = failure_text(e)) report(*text);
                       }
                       std::lock_guard lock(s->m);
                       s->strand.reset();
                       detail::mark_ended(*s);
                     }));
  return TaskHandle(std::move(s));
}

void spawn_detached(Executor ex, Task<void> task, OnFailure on_failure) {
  asio::co_spawn(std::move(ex), std::move(task),
                 [report = std::move(on_failure)](std::exception_ptr e) {
                   if (!report) return;
                   if (std::optional<std::string> text = failure_text(e)) report(*text);
                 });
}

void TaskHandle::cancel() const {
  if (!state_) return;
  std::optional<Executor> strand;
  {
    std::lock_guard lock(state_->m);
    strand = state_->strand;
  }
  if (!strand) return;  // ended: nothing to cancel
  asio::post(*strand, [s = state_] { s->signal.emit(asio::cancellation_type::terminal); });
}

Task<void> TaskHandle::join() const {
  if (!state_) return detail::ended_at_once();
  return detail::join_task(state_);
}

bool TaskHandle::done() const { return !state_ || state_->ended.load(std::memory_order_acquire); }

}  // namespace quire::rt
