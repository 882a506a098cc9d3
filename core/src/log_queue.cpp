#include "quire/log_queue.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quire/log.hpp"

namespace quire::log {

// Shared with the writer thread, which may outlive the sink when the output never drains.
struct QueuedSink::Shared {
  explicit Shared(spdlog::sink_ptr sink) : out(std::move(sink)) {}
  const spdlog::sink_ptr out;

  std::mutex m;
  std::condition_variable changed;
  std::deque<spdlog::details::log_msg_buffer> lines;  // guarded by m
  uint64_t queued = 0;                                // guarded by m: lines ever queued
  uint64_t written = 0;                               // guarded by m: written or dropped
  uint64_t dropped = 0;                               // guarded by m: not yet reported
  bool stopping = false;                              // guarded by m
};

QueuedSink::QueuedSink(spdlog::sink_ptr out) : shared_(std::make_shared<Shared>(std::move(out))) {
  writer_ = std::thread(write_lines, shared_);
}

QueuedSink::~QueuedSink() {
  {
    std::unique_lock lock(shared_->m);
    shared_->stopping = true;
    shared_->changed.notify_all();
    // A held output must not hold the program's exit for long.
    const uint64_t target = shared_->queued;
    shared_->changed.wait_for(lock, std::chrono::seconds(2),
                              [&] { return shared_->written >= target; });
    if (shared_->written < target) {
      writer_.detach();
      return;
    }
  }
  writer_.join();
}

void QueuedSink::log(const spdlog::details::log_msg& msg) {
  std::lock_guard lock(shared_->m);
  // Held are the lines waiting and those the writer has taken and not written yet: the bound
  // is on both, or a held output would keep a whole batch beside a full queue.
  const uint64_t held = shared_->queued - shared_->written;
  ++shared_->queued;
  if (held >= kCapacity) {
    ++shared_->dropped;
    ++shared_->written;
    return;
  }
  shared_->lines.emplace_back(msg);
  shared_->changed.notify_all();
}

void QueuedSink::set_pattern(const std::string& pattern) { shared_->out->set_pattern(pattern); }

void QueuedSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  shared_->out->set_formatter(std::move(formatter));
}

void QueuedSink::wait_written() {
  std::unique_lock lock(shared_->m);
  const uint64_t target = shared_->queued;
  shared_->changed.wait(lock, [&] { return shared_->written >= target; });
}

void QueuedSink::write_lines(std::shared_ptr<Shared> shared) {
  std::vector<spdlog::details::log_msg_buffer> batch;
  for (;;) {
    uint64_t dropped = 0;
    {
      std::unique_lock lock(shared->m);
      shared->changed.wait(lock, [&] { return !shared->lines.empty() || shared->stopping; });
      if (shared->lines.empty()) return;  // stopping, and everything is out
      batch.assign(std::make_move_iterator(shared->lines.begin()),
                   std::make_move_iterator(shared->lines.end()));
      shared->lines.clear();
      dropped = std::exchange(shared->dropped, 0);
    }
    // Written without the lock: this is where a held output holds only this thread.
    for (const auto& line : batch) {
      if (shared->out->should_log(line.level)) shared->out->log(line);
    }
    if (dropped > 0) {
      // After the lines that were queued before the drop: the count comes where the gap is.
      const std::string text =
          fmt::format("{} log lines dropped: the output was not taking them", dropped);
      const spdlog::details::log_msg note(kDefault, spdlog::level::warn, text);
      shared->out->log(note);
    }
    shared->out->flush();
    {
      std::lock_guard lock(shared->m);
      shared->written += batch.size();
      shared->changed.notify_all();
    }
    batch.clear();
  }
}

}  // namespace quire::log
