#pragma once
// Where the relays drop what the history should record. It never makes them wait: every call
// holds its lock for a few moves at most, and the recording task takes the lot on its own time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "quire/history.hpp"
#include "quire/history_set.hpp"
#include "quire/rt/bell.hpp"

namespace quire::gui {

// Unix milliseconds of a wall-clock time, and now: the history's time.
int64_t unix_ms(std::chrono::system_clock::time_point t);
int64_t unix_ms_now();

struct HistoryTrade {
  double price = 0.0;
  int64_t size = 0;
  history::Aggressor side = history::Aggressor::Between;
};

// The data stopped: the connection ended or was stopped.
struct HistoryStop {};

struct HistoryItem {
  int64_t t = 0;
  std::variant<history::BookSample, HistoryTrade, bool, HistoryStop> what;  // bool: whether live
};

// Any thread.
class HistoryInbox {
 public:
  // About a minute of the busy feed's beats and prints; what waits beyond that is the oldest
  // and goes (a book sample is whole, so a lost one only coarsens the picture).
  static constexpr std::size_t kMaxWaiting = 20'000;

  HistoryInbox();
  HistoryInbox(const HistoryInbox&) = delete;
  HistoryInbox& operator=(const HistoryInbox&) = delete;

  // A book sample, a change of liveness or a stop rings the recording task; a trade waits for
  // the next beat's sample.
  void book(int64_t t, history::BookSample sample);
  void trade(int64_t t, HistoryTrade trade);
  void live(int64_t t, bool live);
  void stop(int64_t t);

  std::vector<HistoryItem> take();
  const std::shared_ptr<rt::Bell>& bell() const { return bell_; }

 private:
  void push(HistoryItem item);

  std::mutex mutex_;
  std::deque<HistoryItem> items_;  // guarded by mutex_
  bool dropping_said_ = false;     // guarded by mutex_
  std::shared_ptr<rt::Bell> bell_;
};

// Moves what waits in the inbox into the history of the symbol watched now, within the bound.
void record_waiting(HistoryInbox& inbox, history::Histories& histories);

}  // namespace quire::gui
