/*
 * Gives the feed tests a log recorder, a simulator launcher, a port without a listener and a
 * polling wait. A LogCapture adds its sink to a named logger for its own lifetime; logging threads
 * write to that sink while the test reads it, both under the mutex of its base class. The launcher
 * records the test failure itself and returns null, so a caller only has to stop.
 */
#include "feed_support.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "quire/log.hpp"

namespace quire::feed_test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Indexed by spdlog's level number, so the order must follow its enum: warn is 3 and gives
    // "WARN".
    static const char* const kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", ""};
    lines_.push_back(std::string(kLevels[msg.level]) + " " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture(std::string target)
    : target_(std::move(target)), sink_(std::make_shared<Sink>()) {
  auto logger = log::get(target_);
  logger->sinks().push_back(sink_);
  logger->set_level(spdlog::level::debug);
}

LogCapture::~LogCapture() {
  auto logger = log::get(target_);
  auto& sinks = logger->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger->set_level(spdlog::level::info);
}

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

bool LogCapture::contains(const std::string& line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

std::unique_ptr<sim::test::SimProcess> start_sim(const std::vector<std::string>& args) {
  auto sim = sim::test::SimProcess::start(args);
  if (!sim.ok()) {
    ADD_FAILURE() << "simulator did not start: " << sim.error();
    return nullptr;
  }
  return std::move(sim).value();
}

uint16_t closed_port() {
  asio::io_context io;
  // Port 0 lets the system pick a free port.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();  // nothing listens there any more
  return port;
}

}  // namespace quire::feed_test

namespace quire::feed_test {
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Counts a condition that came true during the last sleep.
  return done();
}
}  // namespace quire::feed_test
