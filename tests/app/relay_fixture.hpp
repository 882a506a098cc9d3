#pragma once
// A run time, a recording shell and a fresh application state for driving the engine's tasks
// directly through channels and the shutdown signal.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "quire/book.hpp"
#include "quire/config.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/rt/watch.hpp"

namespace quire::test {

// Options pointing at the loopback host only, and keeping the history off the user's disk.
inline Args loopback_args() {
  Args args;
  args.host = "127.0.0.1";
  args.history_store = false;
  return args;
}

inline DepthUpdate row(Side side, int32_t position, double price, int64_t size,
                       DepthOperation op = DepthOperation::Insert, std::string mm = "NSDQ") {
  return DepthUpdate{position, std::move(mm), op, side, price, size};
}

inline DepthUpdate bid(int32_t position, double price, int64_t size = 100) {
  return row(Side::Bid, position, price, size);
}
inline DepthUpdate ask(int32_t position, double price, int64_t size = 100) {
  return row(Side::Ask, position, price, size);
}

inline void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

class EngineTest : public ::testing::Test {
 protected:
  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(executor, std::move(task));
  }

  // Stores rows straight into the book, as if a relay had applied them earlier.
  void prefill(const std::vector<DepthUpdate>& rows) {
    auto book = run(state->book.lock());
    for (const auto& r : rows) book->apply(r);
  }

  template <class T>
  void send(rt::Sender<T>& tx, T item) {
    ASSERT_TRUE(run(tx.send(std::move(item))));
  }

  std::vector<nlohmann::ordered_json> frames() const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& e : shell->events("depth-update")) out.push_back(e.payload);
    return out;
  }

  rt::Runtime runtime{2};
  rt::Executor executor = runtime.executor();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<gui::AppState> state = gui::make_app_state(loopback_args());
};

}  // namespace quire::test
