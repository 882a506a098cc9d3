// The log's queue: a held output holds only the writer thread, lines that find the queue full
// are dropped and counted in a line of their own, and every line keeps its place.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include "quire/log_queue.hpp"

namespace quire::log {
namespace {

// Keeps every line; while held, the writer waits inside it, as on a pipe nobody reads.
class HeldSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void hold(bool held) {
    {
      std::lock_guard lock(gate_);
      held_ = held;
    }
    opened_.notify_all();
  }
  // While held, lets the line the writer waits with through, and holds the next.
  void pass_one() {
    {
      std::lock_guard lock(gate_);
      ++passes_;
    }
    opened_.notify_all();
  }
  // Waits until the writer is inside the sink, held.
  void wait_holding() {
    std::unique_lock lock(gate_);
    opened_.wait(lock, [&] { return waiting_; });
  }
  // Waits until the writer has come to its `n`th line (from 1), held or not.
  void wait_entered(std::size_t n) {
    std::unique_lock lock(gate_);
    opened_.wait(lock, [&] { return entered_ >= n; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    {
      std::unique_lock lock(gate_);
      ++entered_;
      waiting_ = held_;
      opened_.notify_all();
      opened_.wait(lock, [&] { return !held_ || passes_ > 0; });
      if (held_) --passes_;
      waiting_ = false;
    }
    lines_.emplace_back(msg.payload.begin(), msg.payload.end());
  }
  void flush_() override {}

 private:
  std::mutex gate_;
  std::condition_variable opened_;
  bool held_ = false;
  bool waiting_ = false;
  std::size_t passes_ = 0;
  std::size_t entered_ = 0;
  std::vector<std::string> lines_;  // guarded by the base's mutex_
};

void log_line(QueuedSink& sink, const std::string& text) {
  sink.log(spdlog::details::log_msg("quire_gui", spdlog::level::info, text));
}

TEST(LogQueue, AHeldOutputDropsWhatDoesNotFitAndCountsIt) {
  auto out = std::make_shared<HeldSink>();
  QueuedSink queue(out);
  out->hold(true);
  log_line(queue, "line 0");
  out->wait_holding();  // the writer has line 0 and waits inside the output
  // Every call returns while the output takes nothing: the queue fills, then lines drop. Line 0,
  // in the writer's hands, is one of those held.
  const std::size_t extra = 25;
  for (std::size_t i = 1; i <= QueuedSink::kCapacity + extra; ++i) {
    log_line(queue, "line " + std::to_string(i));
  }
  out->hold(false);
  queue.wait_written();

  const std::vector<std::string> lines = out->lines();
  ASSERT_EQ(lines.size(), QueuedSink::kCapacity + 1);
  for (std::size_t i = 0; i < QueuedSink::kCapacity; ++i) {
    ASSERT_EQ(lines[i], "line " + std::to_string(i)) << "in order, none lost but the dropped";
  }
  EXPECT_EQ(lines.back(),
            std::to_string(extra + 1) + " log lines dropped: the output was not taking them");

  // Once the output takes lines again, nothing more drops and nothing more is counted.
  log_line(queue, "after");
  queue.wait_written();
  const std::vector<std::string> later = out->lines();
  ASSERT_EQ(later.size(), lines.size() + 1);
  EXPECT_EQ(later.back(), "after");
}

// The writer takes what waits as one batch; while the output holds it inside that batch, the
// batch counts against the bound as much as the queue does.
TEST(LogQueue, NoMoreThanTheCapacityIsHeldWhileTheWriterHoldsABatch) {
  auto out = std::make_shared<HeldSink>();
  QueuedSink queue(out);
  out->hold(true);
  log_line(queue, "first");
  out->wait_holding();
  for (std::size_t i = 0; i < QueuedSink::kCapacity; ++i) log_line(queue, "early");
  out->pass_one();       // "first" goes out; the writer takes every waiting line at once
  out->wait_entered(2);  // and is held on the first of them
  for (std::size_t i = 0; i < QueuedSink::kCapacity; ++i) log_line(queue, "late");
  out->hold(false);
  queue.wait_written();

  std::size_t written = 0;
  std::size_t dropped = 0;
  const std::string note = " log lines dropped: the output was not taking them";
  for (const std::string& line : out->lines()) {
    if (line.ends_with(note)) {
      dropped += std::stoul(line.substr(0, line.size() - note.size()));
    } else {
      ++written;
    }
  }
  // "first" left before the rest came, so kCapacity more could be held; the rest were dropped.
  EXPECT_EQ(written, QueuedSink::kCapacity + 1);
  EXPECT_EQ(dropped, QueuedSink::kCapacity);
}

TEST(LogQueue, LinesQueuedBeforeTheEndAreWritten) {
  auto out = std::make_shared<HeldSink>();
  {
    QueuedSink queue(out);
    for (int i = 0; i < 100; ++i) log_line(queue, "line " + std::to_string(i));
  }
  const std::vector<std::string> lines = out->lines();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 99");
}

}  // namespace
}  // namespace quire::log
