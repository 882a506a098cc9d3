#include <utility>

#include "quire/gui/history.hpp"
#include "quire/log.hpp"

namespace quire::gui {

int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HistoryInbox::HistoryInbox() : bell_(rt::Bell::make()) {}

void HistoryInbox::push(HistoryItem item) {
  bool first_drop = false;
  {
    std::lock_guard lock(mutex_);
    if (items_.size() >= kMaxWaiting) {
      items_.pop_front();
      first_drop = dropped_++ == 0;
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

void HistoryInbox::trade(int64_t t, HistoryTrade trade) { push({t, trade}); }

void HistoryInbox::live(int64_t t, bool live) {
  push({t, live});
  bell_->ring();
}

std::vector<HistoryItem> HistoryInbox::take() {
  std::deque<HistoryItem> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(items_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void HistoryInbox::clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

uint64_t HistoryInbox::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void record_waiting(HistoryInbox& inbox, history::Recorder& recorder) {
  for (HistoryItem& item : inbox.take()) {
    if (auto* sample = std::get_if<history::BookSample>(&item.what)) {
      recorder.book(item.t, *sample);
    } else if (auto* trade = std::get_if<HistoryTrade>(&item.what)) {
      recorder.trade(item.t, trade->price, trade->size, trade->side);
    } else {
      recorder.live(item.t, std::get<bool>(item.what));
    }
  }
}

}  // namespace quire::gui
