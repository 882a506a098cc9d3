#pragma once
// The thread that owns the history store: it writes what the history task hands it, one
// transaction per turn, and reads a symbol's stored window when asked. Whoever hands it records
// never waits for SQLite: put() queues and returns, and when the queue is full the oldest
// waiting batches are dropped, counted, and said in one WARN line where the gap is.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quire/history_records.hpp"
#include "quire/history_store.hpp"

namespace quire::history {

// Records waiting to be written, at most (some 10 MB; minutes of the busiest feed).
inline constexpr std::size_t kMaxWaitingRecords = 262'144;
// The old days are first deleted this long after the start, once the reads of the first
// connect were served, and then every kPruneEvery.
inline constexpr std::chrono::seconds kFirstPruneAfter{10};
inline constexpr std::chrono::hours kPruneEvery{24};

// How many records `records` holds.
std::size_t record_count(const Records& records);

class StoreWriter {
 public:
  using ReadDone = std::function<void(StoreResult<Records>)>;

  // Starts the thread. It deletes the days beyond the newest `history_days` after
  // `first_prune`, and every kPruneEvery from then on.
  StoreWriter(Store store, int history_days, std::size_t capacity = kMaxWaitingRecords,
              std::chrono::milliseconds first_prune = kFirstPruneAfter);
  // Writes what waits, for two seconds at most: an output that does not take it must not hold
  // the program's exit.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Queues `records` of `symbol` for the next transaction. Any thread; never waits for the store.
  void put(std::string symbol, Records records);

  // Reads [from_ms, to_ms) of `symbol` on the writer's thread, after what waits was written,
  // and calls `done` there with the records or why there are none.
  void read(std::string symbol, int64_t from_ms, int64_t to_ms, ReadDone done);

  // Waits until everything queued before the call was written or given up on; the second for
  // `limit` at most, and says whether it was.
  void wait_written();
  bool wait_written(std::chrono::milliseconds limit);

  const std::filesystem::path& file() const { return file_; }
  // False once the store failed for good: the history is then kept in memory only.
  bool storing() const;
  // Records dropped for want of room, in all.
  uint64_t dropped() const;
  // Records waiting.
  std::size_t waiting() const;

  struct Shared;

 private:
  std::filesystem::path file_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Opens the store at `file` and starts its writer; on failure says why in one WARN line and
// gives null: the history is then kept in memory only.
std::unique_ptr<StoreWriter> start_store(const std::filesystem::path& file, int history_days);

}  // namespace quire::history
