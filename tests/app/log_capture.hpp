#pragma once
// The lines one log target writes while a LogCapture lives. The process's logger is installed
// once, over a sink that keeps every line; a capture reads the lines written since it began.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "quire/log.hpp"

namespace quire::test {

struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> since(std::size_t start) {
    std::lock_guard lock(mutex_);
    if (start >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(start), lines_.end()};
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

inline LineSink& process_sink() {
  static const std::shared_ptr<LineSink> sink = [] {
    auto s = std::make_shared<LineSink>();
    (void)log::install(s);
    return s;
  }();
  return *sink;
}

class LogCapture {
 public:
  explicit LogCapture(std::string target)
      : target_(std::move(target)), start_(process_sink().size()) {}

  std::vector<LogLine> lines() {
    process_sink();  // installed before anyone waits on it
    log::wait_written();
    std::vector<LogLine> out;
    for (auto& l : process_sink().since(start_)) {
      if (l.target == target_) out.push_back(std::move(l));
    }
    return out;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }

 private:
  std::string target_;
  std::size_t start_;
};

}  // namespace quire::test
