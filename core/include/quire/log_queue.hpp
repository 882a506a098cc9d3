#pragma once
// The sink every line goes through: the thread that logs only queues the line, a writer thread
// of its own writes it. A worker therefore never waits for the output (a pipe nobody reads, a
// terminal held with Ctrl+S, a slow journal); when the output stops taking lines and the queue
// is full, further lines are dropped and counted, and the count is written as a line of its
// own once the output takes lines again. One queue and one writer: lines keep their order, and
// each keeps the time it was logged at.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/sink.h>

namespace quire::log {

class QueuedSink final : public spdlog::sinks::sink {
 public:
  // Lines held at most, waiting or in the writer's hands: a few hundred kilobytes of text,
  // minutes of the program's usual log.
  static constexpr std::size_t kCapacity = 4096;

  explicit QueuedSink(spdlog::sink_ptr out);
  ~QueuedSink() override;  // writes what waits, unless the output takes none of it for a while
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  // Never waits for the output.
  void log(const spdlog::details::log_msg& msg) override;
  // Lines go out as soon as the writer gets to them; nothing to do here.
  void flush() override {}
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  // Waits until every line queued before the call has been written (or dropped).
  void wait_written();

 private:
  struct Shared;
  static void write_lines(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

}  // namespace quire::log
