#pragma once
// The gateway simulator for the engine's tests: the shared child process, started with the
// given options, whose port is 0 when it did not start.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim_process.hpp"

namespace quire::test {

using sim::test::closed_loopback_port;

class GatewaySim {
 public:
  // `extra` are further options of the simulator, e.g. {"--log-requests"}.
  explicit GatewaySim(std::vector<std::string> extra = {}) {
    auto started = sim::test::SimProcess::start(extra);
    if (started) process_ = std::move(started).value();
  }

  uint16_t port() const { return process_ ? process_->port() : 0; }
  std::vector<std::string> lines() {
    return process_ ? process_->lines() : std::vector<std::string>{};
  }
  std::vector<std::string> lines_starting(const std::string& prefix) {
    return process_ ? process_->lines_starting(prefix) : std::vector<std::string>{};
  }
  bool wait_for_line(const std::string& needle,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return process_ && process_->wait_for_line(needle, limit);
  }

 private:
  std::unique_ptr<sim::test::SimProcess> process_;
};

}  // namespace quire::test
