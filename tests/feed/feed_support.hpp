#pragma once
// Shared pieces of the feed tests: a run time, the simulator, a scenario file, log capture.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "sim_process.hpp"

namespace quire::feed_test {

// Records "LEVEL message" for every line of one logger target, DEBUG included.
class LogCapture {
 public:
  explicit LogCapture(std::string target);
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;

 private:
  class Sink;
  std::string target_;
  std::shared_ptr<Sink> sink_;
};

using sim::test::ScriptFile;

std::unique_ptr<sim::test::SimProcess> start_sim(const std::vector<std::string>& args);

// A port on 127.0.0.1 where nothing listens.
uint16_t closed_port();

// Every item until the channel closes.
template <class T>
std::vector<T> drain(rt::Executor ex, rt::Receiver<T>& rx) {
  return rt::block_on(ex, [&rx]() -> rt::Task<std::vector<T>> {
    std::vector<T> items;
    while (auto item = co_await rx.recv()) items.push_back(std::move(*item));
    co_return items;
  }());
}

}  // namespace quire::feed_test

namespace quire::feed_test {
// Polls until `done` holds or a generous deadline passes (a guard against hanging, not a
// measurement).
bool eventually(const std::function<bool()>& done);
}  // namespace quire::feed_test
