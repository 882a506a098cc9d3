// A task that ends by an exception says so, with the exception's text, to whoever started it;
// one that is cancelled or returns says nothing.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "quire/rt/channel.hpp"
#include "support.hpp"

namespace quire::rt {
namespace {

using testing::join;

// What the failure reports of one task said.
struct Heard {
  std::mutex m;
  std::vector<std::string> texts;
  OnFailure listener() {
    return [this](const std::string& text) {
      std::lock_guard lock(m);
      texts.push_back(text);
    };
  }
  std::vector<std::string> said() {
    std::lock_guard lock(m);
    return texts;
  }
};

enum class End { Return, Throw, ThrowUnknown, ThrowSystemError, Cancelled };

// Waits for the word to go (or for its cancellation, which never sends it), then ends as `end`
// says.
Task<void> ends_as(End end, Receiver<int> go) {
  std::optional<int> word = co_await go.recv();
  if (!word) co_return;
  switch (end) {
    case End::Throw:
      throw std::runtime_error("the book went away");
    case End::ThrowUnknown:
      throw 42;
    case End::ThrowSystemError:
      throw std::system_error(std::make_error_code(std::errc::broken_pipe), "writing");
    case End::Return:
    case End::Cancelled:
      break;
  }
}

struct Case {
  const char* name;
  End end;
  std::vector<std::string> heard;
};

const Case kCases[] = {
    {"returns", End::Return, {}},
    {"throws", End::Throw, {"the book went away"}},
    {"throws something not an exception", End::ThrowUnknown, {"an exception of unknown type"}},
    {"throws a system error that is no cancellation",
     End::ThrowSystemError,
     {std::system_error(std::make_error_code(std::errc::broken_pipe), "writing").what()}},
    {"is cancelled", End::Cancelled, {}},
};

TEST(TaskFailure, TrackedTaskReportsAFailureButNotItsCancellation) {
  Runtime rt;
  for (const Case& c : kCases) {
    Heard heard;
    auto [go_tx, go_rx] = channel<int>(1);
    TaskHandle task = spawn(rt.executor(), ends_as(c.end, std::move(go_rx)), heard.listener());
    if (c.end == End::Cancelled) {
      task.cancel();
    } else {
      ASSERT_TRUE(block_on(rt.executor(), go_tx.send(1)));
    }
    join(rt.executor(), task);
    // Reported before the task counts as ended.
    EXPECT_EQ(heard.said(), c.heard) << c.name;
  }
}

TEST(TaskFailure, DetachedTaskReportsAFailure) {
  Runtime rt;
  for (const Case& c : kCases) {
    if (c.end == End::Cancelled) continue;  // a detached task has no handle to cancel it by
    Heard heard;
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    auto [go_tx, go_rx] = channel<int>(1);
    spawn_detached(rt.executor(), ends_as(c.end, std::move(go_rx)), [&heard, &ended](const std::string& text) {
      heard.listener()(text);
      ended.set_value();
    });
    ASSERT_TRUE(block_on(rt.executor(), go_tx.send(1)));
    if (c.heard.empty()) {
      // Nothing to wait for: a task that returned is checked by running one more after it.
      block_on(rt.executor(), []() -> Task<void> { co_return; }());
      testing::settle_briefly();
    } else {
      ended_future.wait();
    }
    EXPECT_EQ(heard.said(), c.heard) << c.name;
  }
}

// The awaiting task gets the failure as an error and goes on; a cancellation still ends it.
TEST(TaskFailure, FailureOfGivesTheTextAndLetsCancellationThrough) {
  Runtime rt;
  for (const Case& c : kCases) {
    auto [go_tx, go_rx] = channel<int>(1);
    std::optional<Status> got;
    bool went_on = false;
    Heard heard;
    TaskHandle task = spawn(
        rt.executor(),
        [](End end, Receiver<int> go, std::optional<Status>* out, bool* on) -> Task<void> {
          auto guarded = failure_of(ends_as(end, std::move(go)));
          Status status = co_await std::move(guarded);
          *out = status;
          *on = true;
        }(c.end, std::move(go_rx), &got, &went_on),
        heard.listener());
    if (c.end == End::Cancelled) {
      task.cancel();
    } else {
      ASSERT_TRUE(block_on(rt.executor(), go_tx.send(1)));
    }
    join(rt.executor(), task);
    EXPECT_TRUE(heard.said().empty()) << c.name << ": nothing escapes the awaiting task";
    if (c.end == End::Cancelled) {
      EXPECT_FALSE(went_on) << c.name;
      continue;
    }
    ASSERT_TRUE(went_on) << c.name;
    ASSERT_TRUE(got.has_value()) << c.name;
    if (c.heard.empty()) {
      EXPECT_TRUE(got->ok()) << c.name;
    } else {
      ASSERT_FALSE(got->ok()) << c.name;
      EXPECT_EQ(got->error(), c.heard.front()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quire::rt
