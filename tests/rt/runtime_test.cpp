// The workers share the work: a job that a worker posts runs on another worker while the one
// that posted it is held up.

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <future>
#include <memory>

#include "support.hpp"

namespace quire::rt {
namespace {

using namespace std::chrono_literals;

// Posts a job, then holds its worker until the job has run or a long limit passed, and says
// whether the job ran meanwhile. Blocking a worker is what the program never does; here it
// stands for a worker held up by anything at all.
Task<bool> post_then_hold() {
  Executor ex = co_await asio::this_coro::executor;
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> ran_future = ran->get_future();
  asio::post(ex, [ran] { ran->set_value(); });
  // Long enough for any loaded machine; with the job stuck behind this worker it is all spent.
  co_return ran_future.wait_for(20s) == std::future_status::ready;
}

TEST(Runtime, AJobPostedByAWorkerRunsWhileThatWorkerIsHeld) {
  Runtime rt(2);
  EXPECT_TRUE(block_on(rt.executor(), post_then_hold()));
}

}  // namespace
}  // namespace quire::rt
