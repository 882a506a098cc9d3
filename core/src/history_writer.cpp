#include "quire/history_writer.hpp"

#include <atomic>
#include <utility>

#include "quire/log.hpp"

namespace quire::history {
namespace {

struct Batch {
  std::string symbol;
  Records records;
  std::size_t count = 0;
};

struct Read {
  std::string symbol;
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  StoreWriter::ReadDone done;
};

// After a batch found the store busy past the busy timeout, the writer waits this long before
// it tries again, so that a store that refuses at once is not asked in a tight loop.
constexpr std::chrono::seconds kBusyPause{1};

}  // namespace

std::size_t record_count(const Records& records) {
  return records.runs.size() + records.prints.size() + records.quotes.size() +
         records.health.size();
}

struct StoreWriter::Shared {
  Shared(Store opened, int days, std::size_t limit, std::chrono::milliseconds first)
      : store(std::move(opened)), history_days(days), capacity(limit), first_prune(first) {}

  Store store;  // the writer thread's alone
  const int history_days;
  const std::size_t capacity;
  const std::chrono::milliseconds first_prune;

  mutable std::mutex m;
  std::condition_variable changed;
  std::deque<Batch> batches;  // guarded by m
  std::size_t waiting = 0;    // guarded by m: records in `batches`
  std::vector<Read> reads;    // guarded by m
  uint64_t queued = 0;        // guarded by m: batches ever queued
  uint64_t finished = 0;      // guarded by m: batches written, dropped or given up on
  uint64_t dropped = 0;       // guarded by m: records dropped in all
  uint64_t unsaid = 0;        // guarded by m: records dropped, not yet in a WARN line
  bool stopping = false;      // guarded by m
  bool ended = false;         // guarded by m
  std::atomic<bool> storing{true};

  void run();
  void prune();
  void write(std::deque<Batch>& batches);
  void give_up(const StoreError& error);
};

void StoreWriter::Shared::give_up(const StoreError& error) {
  storing = false;
  log::get(log::kHistory)
      ->warn("History store {}: {}; the history is kept in memory only from now on",
             store.file().string(), error.text);
}

void StoreWriter::Shared::prune() {
  if (!storing) return;
  StoreResult<int64_t> deleted = store.prune(history_days);
  if (!deleted) {
    // A busy store is pruned at the next turn of a day; anything else ends the storing.
    if (deleted.kind() == StoreFailure::Busy) {
      log::get(log::kHistory)
          ->warn("History store {}: old days not deleted: {}", store.file().string(),
                 deleted.error());
    } else {
      give_up(std::move(deleted).take_error());
    }
    return;
  }
  if (*deleted > 0) {
    log::get(log::kHistory)
        ->info("History store {}: {} records of days before the newest {} deleted",
               store.file().string(), *deleted, history_days);
  }
}

void StoreWriter::Shared::write(std::deque<Batch>& taken) {
  bool said_busy = false;
  while (!taken.empty() && storing) {
    Batch& batch = taken.front();
    StoreResult<void> written = store.write(batch.symbol, batch.records);
    if (!written && written.kind() == StoreFailure::Busy) {
      if (!said_busy) {
        log::get(log::kHistory)
            ->warn("History store {}: {}; trying again", store.file().string(), written.error());
        said_busy = true;
      }
      std::unique_lock lock(m);
      if (changed.wait_for(lock, kBusyPause, [&] { return stopping; })) {
        // At exit there is no time to wait on another process any longer.
        finished += taken.size();
        changed.notify_all();
        return;
      }
      continue;
    }
    if (!written) give_up(std::move(written).take_error());
    taken.pop_front();
    std::lock_guard lock(m);
    ++finished;
    changed.notify_all();
  }
  std::lock_guard lock(m);
  finished += taken.size();  // what a failed store never took
  changed.notify_all();
}

void StoreWriter::Shared::run() {
  auto next_prune = std::chrono::steady_clock::now() + first_prune;
  for (;;) {
    std::deque<Batch> taken;
    std::vector<Read> asked;
    uint64_t dropped_now = 0;
    {
      std::unique_lock lock(m);
      changed.wait_until(lock, next_prune,
                         [&] { return !batches.empty() || !reads.empty() || stopping; });
      if (stopping && batches.empty() && reads.empty()) {
        ended = true;
        changed.notify_all();
        return;
      }
      taken.swap(batches);
      waiting = 0;
      asked.swap(reads);
      dropped_now = std::exchange(unsaid, 0);
    }
    if (dropped_now > 0) {
      log::get(log::kHistory)
          ->warn("{} history records dropped: the store was not taking them", dropped_now);
    }
    write(taken);
    for (Read& read : asked) {
      if (!storing) {
        read.done(make_error(StoreFailure::Other, "the history store is not in use"));
        continue;
      }
      read.done(store.read(read.symbol, read.from_ms, read.to_ms));
    }
    if (std::chrono::steady_clock::now() >= next_prune) {
      prune();
      next_prune = std::chrono::steady_clock::now() + kPruneEvery;
    }
  }
}

StoreWriter::StoreWriter(Store store, int history_days, std::size_t capacity,
                         std::chrono::milliseconds first_prune)
    : file_(store.file()),
      shared_(std::make_shared<Shared>(std::move(store), history_days, capacity, first_prune)) {
  thread_ = std::thread([shared = shared_] { shared->run(); });
}

StoreWriter::~StoreWriter() {
  {
    std::unique_lock lock(shared_->m);
    shared_->stopping = true;
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, std::chrono::seconds(2), [&] { return shared_->ended; });
    if (!shared_->ended) {
      // The thread keeps its share of the state and ends with the process.
      thread_.detach();
      return;
    }
  }
  thread_.join();
}

void StoreWriter::put(std::string symbol, Records records) {
  const std::size_t count = record_count(records);
  if (count == 0 || !shared_->storing) return;
  std::lock_guard lock(shared_->m);
  ++shared_->queued;
  shared_->batches.push_back(Batch{std::move(symbol), std::move(records), count});
  shared_->waiting += count;
  // The oldest go first; the newest batch stays even when it alone is over the limit.
  while (shared_->waiting > shared_->capacity && shared_->batches.size() > 1) {
    const std::size_t gone = shared_->batches.front().count;
    shared_->batches.pop_front();
    shared_->waiting -= gone;
    shared_->dropped += gone;
    shared_->unsaid += gone;
    ++shared_->finished;
  }
  shared_->changed.notify_all();
}

void StoreWriter::read(std::string symbol, int64_t from_ms, int64_t to_ms, ReadDone done) {
  std::lock_guard lock(shared_->m);
  shared_->reads.push_back(Read{std::move(symbol), from_ms, to_ms, std::move(done)});
  shared_->changed.notify_all();
}

void StoreWriter::wait_written() {
  std::unique_lock lock(shared_->m);
  const uint64_t target = shared_->queued;
  shared_->changed.wait(lock, [&] { return shared_->finished >= target || shared_->ended; });
}

bool StoreWriter::wait_written(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->m);
  const uint64_t target = shared_->queued;
  return shared_->changed.wait_for(
      lock, limit, [&] { return shared_->finished >= target || shared_->ended; });
}

bool StoreWriter::storing() const { return shared_->storing; }

uint64_t StoreWriter::dropped() const {
  std::lock_guard lock(shared_->m);
  return shared_->dropped;
}

std::size_t StoreWriter::waiting() const {
  std::lock_guard lock(shared_->m);
  return shared_->waiting;
}

std::unique_ptr<StoreWriter> start_store(const std::filesystem::path& file, int history_days) {
  StoreResult<Store> store = Store::open(file);
  if (!store) {
    log::get(log::kHistory)
        ->warn("History store {}; the history is kept in memory only", store.error());
    return nullptr;
  }
  return std::make_unique<StoreWriter>(std::move(store).value(), history_days);
}

}  // namespace quire::history
