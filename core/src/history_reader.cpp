/*
 * Runs posted jobs one at a time, in posting order, on a single thread that owns the store.
 */
#include "quire/history_reader.hpp"

#include <utility>

#include "quire/log.hpp"

namespace quire::history {

StoreReader::StoreReader(Store store) : store_(std::move(store)) {
  // Started in the body, when the mutex, queue and flag that run() uses at once are already built.
  thread_ = std::thread([this] { run(); });
}

StoreReader::~StoreReader() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    // Jobs still queued are dropped unrun; the join below waits only for one already running.
    jobs_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void StoreReader::post(Job job) {
  {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
}

std::size_t StoreReader::waiting() const {
  std::lock_guard lock(m_);
  return jobs_.size();
}

void StoreReader::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_);
      changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called without the lock, so a slow job does not hold up post() or waiting().
    job(store_);
  }
}

std::unique_ptr<StoreReader> start_reader(const std::filesystem::path& file) {
  StoreResult<Store> store = Store::open_read_only(file);
  if (!store) {
    log::get(log::kHistory)
        ->warn("History store {}; the history before this run is not shown", store.error());
    return nullptr;
  }
  return std::make_unique<StoreReader>(std::move(store).value());
}

}  // namespace quire::history
