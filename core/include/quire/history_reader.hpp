#pragma once
// A read-only connection to the history store on a thread of its own. The windows a view asks
// for are read there, beside the writer's thread: WAL lets a reader go on while a batch is
// written, so a read never waits behind a write, a prune or another process's transaction, and
// whoever posts a read never waits for SQLite.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "quire/history_store.hpp"

namespace quire::history {

class StoreReader {
 public:
  using Job = std::function<void(Store&)>;

  explicit StoreReader(Store store);
  // Ends after the job under way; the jobs still waiting are dropped unrun.
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  // Runs `job` on the reader's thread, after the jobs posted before it. Any thread.
  void post(Job job);
  // Jobs posted and not yet begun.
  std::size_t waiting() const;

 private:
  void run();

  Store store_;  // the thread's alone
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;   // guarded by m_
  bool stopping_ = false;  // guarded by m_
  std::thread thread_;
};

// Opens `file` for reading and starts its reader; on failure says why in one WARN line and gives
// null: the past before what is in memory is then not shown.
std::unique_ptr<StoreReader> start_reader(const std::filesystem::path& file);

}  // namespace quire::history
