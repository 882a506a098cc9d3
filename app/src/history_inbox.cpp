/*
 * Carries timed events from the feed to the history recorder through a bounded queue. Producers
 * push under a mutex, and some of them ring a bell to wake whoever waits; record_waiting() then
 * empties the queue in one go and replays the items in order into the current recorder.
 */
#include "quire/gui/history_inbox.hpp"

#include <chrono>
#include <utility>

#include "quire/log.hpp"

namespace quire::gui {

int64_t unix_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t unix_ms_now() { return unix_ms(std::chrono::system_clock::now()); }

HistoryInbox::HistoryInbox() : bell_(rt::Bell::make()) {}

void HistoryInbox::push(HistoryItem item) {
  bool first_drop = false;
  {
    std::lock_guard lock(mutex_);
    // At the limit the oldest item makes room for the new one, so the queue stays bounded.
    if (items_.size() >= kMaxWaiting) {
      items_.pop_front();
      // exchange returns the old flag, so only the first drop reports true; the log call waits
      // until the mutex is released.
      first_drop = !std::exchange(dropping_said_, true);
    }
    items_.push_back(std::move(item));
  }
  if (first_drop) {
    log::get(log::kGui)->warn(
        "The history falls behind the feed: its oldest waiting records are dropped (said once)");
  }
}

void HistoryInbox::book(int64_t t, history::BookSample sample) {
  push({t, std::move(sample)});
  bell_->ring();
}

// Rings no bell: a trade waits until something else causes the queue to be taken.
void HistoryInbox::trade(int64_t t, HistoryTrade trade) { push({t, trade}); }

void HistoryInbox::live(int64_t t, bool live) {
  push({t, live});
  bell_->ring();
}

void HistoryInbox::stop(int64_t t) {
  push({t, HistoryStop{}});
  bell_->ring();
}

// The swap keeps the lock short; the items are moved into the vector after it is released.
std::vector<HistoryItem> HistoryInbox::take() {
  std::deque<HistoryItem> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(items_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

// The items name no symbol and go to whichever recorder is current, so they have to be recorded
// before another one takes its place. Callers here hold the history lock, which guards the
// histories.
void record_waiting(HistoryInbox& inbox, history::Histories& histories) {
  std::vector<HistoryItem> items = inbox.take();
  history::Recorder* recorder = histories.current();
  // The items were already taken, so they are discarded here.
  if (recorder == nullptr) return;  // nothing is watched yet, so nothing was seen
  for (HistoryItem& item : items) {
    if (auto* sample = std::get_if<history::BookSample>(&item.what)) {
      recorder->book(item.t, *sample);
    } else if (auto* trade = std::get_if<HistoryTrade>(&item.what)) {
      recorder->trade(item.t, trade->price, trade->size, trade->side);
    } else if (auto* live = std::get_if<bool>(&item.what)) {
      recorder->live(item.t, *live);
    } else {
      recorder->stop(item.t);
    }
  }
  // A restore may have grown any of the histories since.
  histories.bound();
}

}  // namespace quire::gui
