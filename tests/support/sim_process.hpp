#pragma once
// Runs quire-gateway-sim as a child process on 127.0.0.1 with a free port and collects its
// event log: the one way every test suite starts the simulator. The binary is the one built
// with the tests, or the one QUIRE_SIM_BINARY names in the environment.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quire/result.hpp"

namespace quire::sim::test {

class SimProcess {
 public:
  // Starts the simulator with `args` after "--listen 127.0.0.1 --port 0" and waits for its
  // "listening on" line.
  static Result<std::unique_ptr<SimProcess>> start(const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  uint16_t port() const { return port_; }
  // Blocks until a log line containing `text` has arrived; false if the log ended first or
  // `limit` passed.
  bool wait_for_line(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::minutes(1));
  std::vector<std::string> lines();
  // Lines that start with `prefix`.
  std::vector<std::string> lines_starting(const std::string& prefix);
  // Resident memory of the simulator process (VmRSS), in KiB; nullopt if unreadable.
  std::optional<long> resident_kib() const;

 private:
  SimProcess() = default;
  void read_log();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  uint16_t port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// A scenario file for the simulator's --script option, removed with the object.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text);
  ~ScriptFile();
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// A loopback port that was free a moment ago and that nothing listens on: connecting there is
// refused.
uint16_t closed_loopback_port();

}  // namespace quire::sim::test
