#pragma once
// The client's log lines as "LEVEL message", for tests that check what the client wrote and at
// which level.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quire::tws::testing {

class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                 spdlog::level::to_string_view(msg.level).size()) +
                     " " + std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// The client's own logger ("quire::tws"), registered once per process on a capturing sink at
// INFO.
inline std::shared_ptr<spdlog::logger> client_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>("quire::tws", std::make_shared<LineSink>());
    l->set_level(spdlog::level::info);
    spdlog::register_logger(l);
    return l;
  }();
  return logger;
}

inline LineSink& client_lines() {
  return static_cast<LineSink&>(*client_logger()->sinks().front());
}

}  // namespace quire::tws::testing
