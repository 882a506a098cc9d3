// Recording the book's past as runs. Each side keeps the runs still open (the sizes resting now)
// beside the closed ones; a sample closes the runs whose size changed or whose price left and
// opens new ones, so a still price costs nothing however long it rests.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quire/history.hpp"

namespace quire::history {

std::vector<PriceSize> resting_sizes(const PositionMap& side) {
  std::vector<PriceSize> rows;
  rows.reserve(side.size());
  for (const auto& [position, entry] : side) {
    if (entry.size == 0 || !std::isfinite(entry.price)) continue;
    rows.push_back({price_key(entry.price), entry.size});
  }
  std::sort(rows.begin(), rows.end(),
            [](const PriceSize& a, const PriceSize& b) { return a.key < b.key; });
  std::vector<PriceSize> sizes;
  sizes.reserve(rows.size());
  for (const PriceSize& row : rows) {
    if (!sizes.empty() && sizes.back().key == row.key) {
      sizes.back().size = saturating_add(sizes.back().size, row.size);
    } else {
      sizes.push_back(row);
    }
  }
  // Rows at one price may cancel out (a gateway may send any size); a level of 0 rests nothing.
  std::erase_if(sizes, [](const PriceSize& s) { return s.size == 0; });
  return sizes;
}

BookSample sample_book(const DepthBook& book) {
  return BookSample{resting_sizes(book.bids), resting_sizes(book.asks)};
}

Aggressor aggressor_side(double price, std::optional<double> best_bid,
                         std::optional<double> best_ask) {
  if (!std::isfinite(price)) return Aggressor::Between;
  if (best_bid && best_ask && *best_bid > *best_ask) return Aggressor::Between;
  if (best_ask && price >= *best_ask) return Aggressor::Buy;
  if (best_bid && price <= *best_bid) return Aggressor::Sell;
  return Aggressor::Between;
}

int64_t signed_volume(Aggressor side, int64_t size) {
  switch (side) {
    case Aggressor::Buy:
      return size;
    case Aggressor::Sell:
      return size == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                         : -size;
    case Aggressor::Between:
      break;
  }
  return 0;
}

double key_price(int64_t key) { return static_cast<double>(key) / 10000.0; }

bool Column::same_picture(const Column& other) const {
  return epoch == other.epoch && live == other.live && bid == other.bid && ask == other.ask &&
         bids == other.bids && asks == other.asks && trades == other.trades &&
         delta == other.delta && big_print == other.big_print;
}

Recorder::Recorder(std::optional<int64_t> big_print) : fixed_big_print_(big_print) {}

void Recorder::restart(std::string symbol, int64_t now_ms) {
  const uint64_t next_epoch = epoch_ + 1;
  const std::optional<int64_t> fixed = fixed_big_print_;
  *this = Recorder(fixed);
  epoch_ = next_epoch;
  symbol_ = std::move(symbol);
  started_ = true;
  origin_ = std::clamp(now_ms, -kMaxTime, kMaxTime);
}

uint32_t Recorder::offset(int64_t now_ms) {
  // Differences of Unix times within any real run of the program; a later time past 49 days
  // after the connect stays at the last representable moment instead of wrapping.
  const int64_t since = std::clamp(now_ms, -kMaxTime, kMaxTime) - origin_;
  const auto t = static_cast<uint32_t>(std::clamp<int64_t>(since, 0, kMaxOffset));
  if (t > latest_) latest_ = t;
  return latest_;
}

void Recorder::record_side(Side& side, const std::vector<PriceSize>& sizes, uint32_t now) {
  std::vector<OpenRun> next;
  next.reserve(sizes.size());
  auto old = side.open.begin();
  const auto close = [&](const OpenRun& run) {
    if (run.from < now) side.closed.push_back({run.key, run.size, run.from, now});
  };
  for (const PriceSize& s : sizes) {
    while (old != side.open.end() && old->key < s.key) close(*old++);
    if (old != side.open.end() && old->key == s.key) {
      if (old->size == s.size) {
        next.push_back(*old);
      } else {
        close(*old);
        next.push_back({s.key, s.size, now});
      }
      ++old;
    } else {
      next.push_back({s.key, s.size, now});
    }
  }
  while (old != side.open.end()) close(*old++);
  side.open = std::move(next);
}

void Recorder::book(int64_t now_ms, const BookSample& sample) {
  if (!started_) return;
  const uint32_t now = offset(now_ms);
  record_side(bids_, sample.bids, now);
  record_side(asks_, sample.asks, now);

  Quote quote{now, !sample.bids.empty(), !sample.asks.empty(), 0, 0};
  if (quote.has_bid) quote.bid = sample.bids.back().key;
  if (quote.has_ask) quote.ask = sample.asks.front().key;
  const bool same = !quotes_.empty() && quotes_.back().has_bid == quote.has_bid &&
                    quotes_.back().has_ask == quote.has_ask && quotes_.back().bid == quote.bid &&
                    quotes_.back().ask == quote.ask;
  if (!same) {
    if (!quotes_.empty() && quotes_.back().t == now) quotes_.pop_back();
    quotes_.push_back(quote);
  }
  trim(now);
}

void Recorder::trade(int64_t now_ms, double price, int64_t size, Aggressor side) {
  if (!started_ || !std::isfinite(price)) return;
  const uint32_t now = offset(now_ms);
  prints_.push_back({price_key(price), size, now, side});
  trim(now);
}

void Recorder::live(int64_t now_ms, bool live) {
  if (!started_) return;
  const uint32_t now = offset(now_ms);
  const bool current = health_.empty() || health_.back().live;
  // Both of two changes within one millisecond are kept: a stretch not live, however short,
  // still shows.
  if (current != live) health_.push_back({now, live});
}

std::size_t Recorder::bytes() const {
  return (bids_.closed.size() + asks_.closed.size()) * sizeof(Run) +
         (bids_.open.capacity() + asks_.open.capacity()) * sizeof(OpenRun) +
         prints_.size() * sizeof(Print) + quotes_.size() * sizeof(Quote) +
         health_.size() * sizeof(Health);
}

void Recorder::trim(uint32_t now) {
  if (now > kLongestSpanMs) {
    const auto cutoff = static_cast<uint32_t>(now - kLongestSpanMs);
    for (Side* side : {&bids_, &asks_}) {
      while (!side->closed.empty() && side->closed.front().to <= cutoff) side->closed.pop_front();
    }
    while (!prints_.empty() && prints_.front().t < cutoff) {
      dropped_delta_ =
          saturating_add(dropped_delta_, signed_volume(prints_.front().side, prints_.front().size));
      prints_.pop_front();
    }
    // The last change before the cutoff still says what held at it.
    while (quotes_.size() > 1 && quotes_[1].t <= cutoff) quotes_.pop_front();
    while (health_.size() > 1 && health_[1].t <= cutoff) health_.pop_front();
    complete_ = std::max(complete_, cutoff);
  }
  while (bytes() > kMaxStoredBytes && drop_oldest()) {
  }
}

bool Recorder::drop_oldest() {
  // Whichever record ends first goes: the history stays whole from the time it ended.
  std::deque<Run>* runs = nullptr;
  uint32_t oldest = std::numeric_limits<uint32_t>::max();
  for (Side* side : {&bids_, &asks_}) {
    if (!side->closed.empty() && side->closed.front().to < oldest) {
      oldest = side->closed.front().to;
      runs = &side->closed;
    }
  }
  if (!prints_.empty() && prints_.front().t <= oldest) {
    oldest = prints_.front().t;
    dropped_delta_ =
        saturating_add(dropped_delta_, signed_volume(prints_.front().side, prints_.front().size));
    prints_.pop_front();
  } else if (runs != nullptr) {
    runs->pop_front();
  } else if (quotes_.size() > 1) {
    oldest = quotes_[1].t;
    quotes_.pop_front();
  } else if (health_.size() > 1) {
    oldest = health_[1].t;
    health_.pop_front();
  } else {
    return false;  // only what holds now is left; the book itself bounds it
  }
  complete_ = std::max(complete_, oldest);
  return true;
}

std::optional<int64_t> Recorder::complete_from() const {
  if (!started_) return std::nullopt;
  return origin_ + complete_;
}

}  // namespace quire::history
