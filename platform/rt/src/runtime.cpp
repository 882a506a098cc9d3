// The worker pool, block_on's bridge to a plain thread, and sleeping.

#include "quire/rt/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <future>
#include <thread>
#include <vector>

namespace quire::rt {

struct Runtime::Impl {
  // The default concurrency hint: what a worker posts may be run by any idle worker. A hint of
  // 1 keeps a worker's posts on that worker's own queue (one futex wake-up fewer per depth
  // row), so a job posted by a worker that then blocks, however briefly and for whatever
  // reason (a lock held elsewhere, the process paged out), waits for it while the other worker
  // sits idle.
  Impl() : ctx() {}
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  std::vector<std::thread> workers;
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  const unsigned n = std::max(threads, 2U);
  impl_->workers.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    impl_->workers.emplace_back([ctx = &impl_->ctx] { ctx->run(); });
  }
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->ctx.stop();
  for (auto& t : impl_->workers) t.join();
  // The io_context goes with impl_: its shutdown drops tasks still waiting anywhere.
}

Executor Runtime::executor() { return impl_->ctx.get_executor(); }

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

Task<void> sleep_until(std::chrono::steady_clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  co_await timer.async_wait(asio::use_awaitable);
}

void run_blocking(Executor ex, Task<void> task) {
  // Shared with the completion handler: if the run time drops the task unfinished, the handler
  // dies with the promise unset and get() reports a broken promise instead of waiting forever.
  auto promise = std::make_shared<std::promise<void>>();
  auto done = promise->get_future();
  asio::co_spawn(std::move(ex), std::move(task), [promise](std::exception_ptr e) {
    if (e) {
      promise->set_exception(e);
    } else {
      promise->set_value();
    }
  });
  promise.reset();
  done.get();
}

}  // namespace detail
}  // namespace quire::rt
