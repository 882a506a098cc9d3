// Recording the book's past as runs. Each side keeps the runs still open (the sizes resting now)
// beside the closed ones; a sample closes the runs whose size changed or whose price left and
// opens new ones, so a still price costs nothing however long it rests.

#include <algorithm>
#include <atomic>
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

namespace {

// Pops from the front while `drop` holds, keeping the count of unwritten records at the back
// within what is left.
template <class T, class Pred>
void pop_front_while(std::deque<T>& records, std::size_t& unwritten, Pred drop) {
  while (!records.empty() && drop(records)) records.pop_front();
  unwritten = std::min(unwritten, records.size());
}

}  // namespace

uint64_t Recorder::next_epoch() {
  // Handed out once each, so two histories never share one.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Recorder::Recorder(std::optional<int64_t> big_print) : fixed_big_print_(big_print) {}

void Recorder::restart(std::string symbol, int64_t now_ms) {
  const std::optional<int64_t> fixed = fixed_big_print_;
  const std::size_t max_bytes = max_bytes_;
  *this = Recorder(fixed);
  max_bytes_ = max_bytes;
  epoch_ = next_epoch();
  symbol_ = std::move(symbol);
  started_ = true;
  origin_ = std::clamp(now_ms, -kMaxTime, kMaxTime);
}

uint32_t Recorder::offset(int64_t now_ms) {
  const int64_t t = std::clamp(now_ms, -kMaxTime, kMaxTime);
  if (t - origin_ > kMoveOriginAfter) move_origin_on(t);
  // Earlier than the origin counts as the latest time, as every time that steps back does.
  const int64_t since = std::clamp<int64_t>(t - origin_, 0, kMaxOffset);
  if (since > latest_) latest_ = since;
  return static_cast<uint32_t>(latest_);
}

void Recorder::move_origin_on(int64_t now_ms) {
  // What ended beyond the longest span goes; what is left is kept whole, so the origin moves to
  // the earliest of it, unless a price rested for weeks (its start is then taken as later).
  const int64_t since = now_ms - origin_;
  const int64_t cutoff = since - kLongestSpanMs;
  drop_before(cutoff);
  int64_t earliest = cutoff;
  for (const Side* side : {&bids_, &asks_}) {
    for (const Run& run : side->closed) earliest = std::min<int64_t>(earliest, run.from);
    for (const OpenRun& run : side->open) earliest = std::min<int64_t>(earliest, run.from);
  }
  const int64_t by = std::max(earliest, since - kMoveOriginAfter / 2);
  shift(-by);
}

void Recorder::shift(int64_t by) {
  const auto moved = [by](uint32_t t) {
    return static_cast<uint32_t>(std::clamp<int64_t>(int64_t{t} + by, 0, kMaxOffset));
  };
  for (Side* side : {&bids_, &asks_}) {
    for (Run& run : side->closed) {
      run.from = moved(run.from);
      run.to = moved(run.to);
    }
    for (OpenRun& run : side->open) run.from = moved(run.from);
  }
  for (Print& p : prints_) p.t = moved(p.t);
  for (Quote& q : quotes_) q.t = moved(q.t);
  for (Health& h : health_) h.t = moved(h.t);
  const auto moved_mark = [by](int64_t t) { return std::clamp<int64_t>(t + by, 0, kMaxOffset); };
  latest_ = moved_mark(latest_);
  start_ = moved_mark(start_);
  complete_ = moved_mark(complete_);
  origin_ -= by;
}

void Recorder::record_side(Side& side, const std::vector<PriceSize>& sizes, uint32_t now) {
  std::vector<OpenRun> next;
  next.reserve(sizes.size());
  auto old = side.open.begin();
  const auto close = [&](const OpenRun& run) {
    if (run.from < now) {
      side.closed.push_back({run.key, run.size, run.from, now});
      ++side.unwritten;
    }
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

void Recorder::record_quote(const Quote& quote) {
  if (!quotes_.empty()) {
    const Quote& last = quotes_.back();
    if (last.has_bid == quote.has_bid && last.has_ask == quote.has_ask && last.bid == quote.bid &&
        last.ask == quote.ask) {
      return;
    }
    // Within one millisecond the later quote is what held; one already handed out stays as it
    // was, and the later one follows it.
    if (last.t == quote.t && unwritten_quotes_ > 0) {
      quotes_.back() = quote;
      return;
    }
  }
  quotes_.push_back(quote);
  ++unwritten_quotes_;
}

void Recorder::book(int64_t now_ms, const BookSample& sample) {
  if (!started_) return;
  const uint32_t now = offset(now_ms);
  record_side(bids_, sample.bids, now);
  record_side(asks_, sample.asks, now);
  Quote quote{now, !sample.bids.empty(), !sample.asks.empty(), 0, 0};
  if (quote.has_bid) quote.bid = sample.bids.back().key;
  if (quote.has_ask) quote.ask = sample.asks.front().key;
  record_quote(quote);
  trim(now);
}

void Recorder::trade(int64_t now_ms, double price, int64_t size, Aggressor side) {
  if (!started_ || !std::isfinite(price)) return;
  const uint32_t now = offset(now_ms);
  prints_.push_back({price_key(price), size, now, side});
  ++unwritten_prints_;
  trim(now);
}

void Recorder::live(int64_t now_ms, bool live) {
  if (!started_) return;
  uint32_t at = 0;
  const int64_t t = std::clamp(now_ms, -kMaxTime, kMaxTime);
  if (t - origin_ >= latest_) {
    at = offset(t);
  } else {
    at = static_cast<uint32_t>(std::max<int64_t>(t - origin_, 0));
  }
  if (!health_.empty()) at = std::max(at, health_.back().t);
  const bool current = health_.empty() || health_.back().live;
  // Both of two changes within one millisecond are kept: a stretch not live, however short,
  // still shows.
  if (current != live) {
    health_.push_back({at, live});
    ++unwritten_health_;
  }
}

void Recorder::stop(int64_t now_ms) {
  if (!started_) return;
  live(now_ms, false);
  // Runs close at the latest sample at the earliest: closed runs stay in order of their end.
  const uint32_t now = offset(now_ms);
  record_side(bids_, {}, now);
  record_side(asks_, {}, now);
  record_quote(Quote{now, false, false, 0, 0});
  trim(now);
}

std::size_t Recorder::bytes() const {
  return (bids_.closed.size() + asks_.closed.size()) * sizeof(Run) +
         (bids_.open.capacity() + asks_.open.capacity()) * sizeof(OpenRun) +
         prints_.size() * sizeof(Print) + quotes_.size() * sizeof(Quote) +
         health_.size() * sizeof(Health);
}

void Recorder::limit_bytes(std::size_t max_bytes) {
  max_bytes_ = max_bytes;
  while (bytes() > max_bytes_ && drop_oldest()) {
  }
}

void Recorder::trim(uint32_t now) {
  if (now > kLongestSpanMs) drop_before(int64_t{now} - kLongestSpanMs);
  while (bytes() > max_bytes_ && drop_oldest()) {
  }
}

void Recorder::drop_before(int64_t cutoff) {
  for (Side* side : {&bids_, &asks_}) {
    pop_front_while(side->closed, side->unwritten,
                    [cutoff](const std::deque<Run>& r) { return r.front().to <= cutoff; });
  }
  pop_front_while(prints_, unwritten_prints_, [&](const std::deque<Print>& p) {
    if (p.front().t >= cutoff) return false;
    dropped_delta_ = saturating_add(dropped_delta_, signed_volume(p.front().side, p.front().size));
    return true;
  });
  // The last change before the cutoff still says what held at it.
  pop_front_while(quotes_, unwritten_quotes_, [cutoff](const std::deque<Quote>& q) {
    return q.size() > 1 && q[1].t <= cutoff;
  });
  pop_front_while(health_, unwritten_health_, [cutoff](const std::deque<Health>& h) {
    return h.size() > 1 && h[1].t <= cutoff;
  });
  complete_ = std::max(complete_, cutoff);
}

bool Recorder::drop_oldest() {
  // Whichever record ends first goes: the history stays whole from the time it ended.
  Side* runs = nullptr;
  uint32_t oldest = std::numeric_limits<uint32_t>::max();
  for (Side* side : {&bids_, &asks_}) {
    if (!side->closed.empty() && side->closed.front().to < oldest) {
      oldest = side->closed.front().to;
      runs = side;
    }
  }
  if (!prints_.empty() && prints_.front().t <= oldest) {
    oldest = prints_.front().t;
    dropped_delta_ =
        saturating_add(dropped_delta_, signed_volume(prints_.front().side, prints_.front().size));
    prints_.pop_front();
    unwritten_prints_ = std::min(unwritten_prints_, prints_.size());
  } else if (runs != nullptr) {
    runs->closed.pop_front();
    runs->unwritten = std::min(runs->unwritten, runs->closed.size());
  } else if (quotes_.size() > 1) {
    oldest = quotes_[1].t;
    quotes_.pop_front();
    unwritten_quotes_ = std::min(unwritten_quotes_, quotes_.size());
  } else if (health_.size() > 1) {
    oldest = health_[1].t;
    health_.pop_front();
    unwritten_health_ = std::min(unwritten_health_, health_.size());
  } else {
    return false;  // only what holds now is left; the book itself bounds it
  }
  complete_ = std::max<int64_t>(complete_, oldest);
  return true;
}

std::optional<int64_t> Recorder::recorded_until() const {
  std::optional<int64_t> until;
  const auto later = [&](int64_t t) { until = std::max(until.value_or(t), t); };
  for (const Side* side : {&bids_, &asks_}) {
    if (!side->open.empty()) later(latest_);
    if (!side->closed.empty()) later(side->closed.back().to);
  }
  // A print at t is within [t, t + 1).
  if (!prints_.empty()) later(int64_t{prints_.back().t} + 1);
  if (!until) return std::nullopt;
  return origin_ + *until;
}

std::optional<int64_t> Recorder::complete_from() const {
  if (!started_) return std::nullopt;
  return origin_ + complete_;
}

}  // namespace quire::history
