#pragma once
// The task run time: one io_context on a pool of worker threads, and the Task type every
// asynchronous routine of the program returns.

// Standard headers first: Asio's configuration reads libstdc++'s feature macros, and a file that
// included Asio before any standard header would configure it differently from the others.
#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace quire::rt {

using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // At least two workers whatever is asked: a task that blocks briefly on a std::mutex inside a
  // primitive must never be able to starve the rest of the program.
  explicit Runtime(unsigned threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Suspends the calling task; cancellable like every other wait.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {

Task<void> sleep_until(std::chrono::steady_clock::time_point t);

// Runs the task to its end on the executor and waits for it on the calling thread. An exception
// that escapes the task is rethrown here; a task abandoned by a stopping run time surfaces as
// std::future_error (broken promise) rather than a hang.
void run_blocking(Executor ex, Task<void> task);

template <class T>
Task<void> store_result(Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

}  // namespace detail

// For tests and main only: calling it from a worker thread of the same run time would wait for
// work that this very thread is needed to run.
template <class T>
T block_on(Executor ex, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    detail::run_blocking(std::move(ex), std::move(task));
  } else {
    std::optional<T> out;
    detail::run_blocking(std::move(ex), detail::store_result(std::move(task), &out));
    return std::move(*out);
  }
}

}  // namespace quire::rt
