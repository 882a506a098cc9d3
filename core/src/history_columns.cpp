// Resampling the recorded runs into the view's columns. Every record is visited once, in the
// order it is stored: a run adds its size, weighted by the time it overlaps, to each column it
// touches; a column then holds each price's time-weighted mean over the part of the column the
// price was in the book.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "quire/history.hpp"

namespace quire::history {

namespace {

// The median of a sliding window of print sizes: a count per distinct size, and the size that
// holds the lower median with the number of prints below it. Each insert or erase moves that
// mark by a step or two, and allocates only for a size not seen in the window.
class RollingMedian {
 public:
  void insert(int64_t size) {
    auto [it, fresh] = counts_.try_emplace(size, 0);
    ++it->second;
    ++count_;
    if (count_ == 1) {
      middle_ = it;
      below_ = 0;
      return;
    }
    if (size < middle_->first) ++below_;
    settle();
  }
  void erase(int64_t size) {
    auto it = counts_.find(size);
    if (it == counts_.end()) return;
    --count_;
    if (size < middle_->first) --below_;
    if (--it->second == 0) {
      if (it == middle_) {
        auto next = counts_.erase(it);
        if (count_ == 0) return;
        if (next != counts_.end()) {
          middle_ = next;  // the prints below it are the same
        } else {
          middle_ = std::prev(counts_.end());
          below_ -= middle_->second;
        }
      } else {
        counts_.erase(it);
      }
    }
    if (count_ > 0) settle();
  }
  std::optional<int64_t> median() const {
    if (count_ == 0) return std::nullopt;
    return middle_->first;
  }

 private:
  // Moves the mark to the size that holds rank (count - 1) / 2.
  void settle() {
    const int64_t rank = (count_ - 1) / 2;
    while (rank < below_) {
      --middle_;
      below_ -= middle_->second;
    }
    while (rank >= below_ + middle_->second) {
      below_ += middle_->second;
      ++middle_;
    }
  }

  std::map<int64_t, int64_t> counts_;
  int64_t count_ = 0;
  std::map<int64_t, int64_t>::iterator middle_;
  int64_t below_ = 0;  // prints of sizes below middle_'s
};

int64_t big_print_of(std::optional<int64_t> median) {
  if (!median || *median <= 0) return kMinBigPrint;
  const int64_t most = std::numeric_limits<int64_t>::max() / kBigPrintFactor;
  return *median >= most ? std::numeric_limits<int64_t>::max()
                         : std::max(kMinBigPrint, *median * kBigPrintFactor);
}

// Size times milliseconds, summed per price of one column.
struct Weighted {
  int64_t key;
  double size_ms;
  int64_t ms;
};

void add_weight(std::vector<Weighted>& column, int64_t key, int64_t size, int64_t ms) {
  for (Weighted& w : column) {
    if (w.key == key) {
      w.size_ms += static_cast<double>(size) * static_cast<double>(ms);
      w.ms += ms;
      return;
    }
  }
  column.push_back({key, static_cast<double>(size) * static_cast<double>(ms), ms});
}

std::vector<PriceSize> means(std::vector<Weighted>& column, bool descending) {
  std::sort(column.begin(), column.end(), [descending](const Weighted& a, const Weighted& b) {
    return descending ? a.key > b.key : a.key < b.key;
  });
  std::vector<PriceSize> out;
  out.reserve(column.size());
  // A mean of int64 sizes lies within their range, but its double may round just past it.
  constexpr double kHighest = 9.2e18;
  for (const Weighted& w : column) {
    const double mean = std::clamp(w.size_ms / static_cast<double>(w.ms), -kHighest, kHighest);
    out.push_back({w.key, std::llround(mean)});
  }
  return out;
}

// The columns' grid in milliseconds after the recorder's origin: column k covers
// [start + k * width, start + (k + 1) * width).
struct Grid {
  int64_t start;
  int64_t width;
  int64_t count;
  int64_t end() const { return start + count * width; }
};

// Adds [from, to) of one size at one price to the columns it overlaps.
void spread(const Grid& grid, std::vector<std::vector<Weighted>>& columns, int64_t key,
            int64_t size, int64_t from, int64_t to) {
  const int64_t lo = std::max(from, grid.start);
  const int64_t hi = std::min(to, grid.end());
  if (hi <= lo) return;
  const int64_t first = (lo - grid.start) / grid.width;
  const int64_t last = (hi - 1 - grid.start) / grid.width;
  for (int64_t k = first; k <= last; ++k) {
    const int64_t begin = grid.start + k * grid.width;
    const int64_t overlap = std::min(hi, begin + grid.width) - std::max(lo, begin);
    add_weight(columns[static_cast<std::size_t>(k)], key, size, overlap);
  }
}

}  // namespace

std::vector<Column> Recorder::columns(int64_t first_end, int64_t column_ms, std::size_t count,
                                      int64_t now_ms) const {
  // Bounds that keep every sum below within int64: spans of days, Unix times of millennia.
  constexpr int64_t kMaxWidth = int64_t{1} << 31;
  if (!started_ || count == 0 || count > (std::size_t{1} << 24) || column_ms < 1 ||
      column_ms > kMaxWidth || first_end > kMaxTime || first_end < -kMaxTime ||
      origin_ > kMaxTime || origin_ < -kMaxTime) {
    return {};
  }
  const Grid grid{first_end - column_ms - origin_, column_ms, static_cast<int64_t>(count)};
  const int64_t now =
      std::clamp<int64_t>(std::clamp(now_ms, -kMaxTime, kMaxTime) - origin_, latest_, kMaxOffset);

  std::vector<Column> out(count);
  for (std::size_t k = 0; k < count; ++k) {
    out[k].epoch = epoch_;
    out[k].t = first_end + static_cast<int64_t>(k) * column_ms;
  }

  // Resting sizes.
  for (const bool bid_side : {true, false}) {
    const Side& side = bid_side ? bids_ : asks_;
    std::vector<std::vector<Weighted>> weights(count);
    auto run = std::partition_point(side.closed.begin(), side.closed.end(),
                                    [&](const Run& r) { return r.to <= grid.start; });
    for (; run != side.closed.end(); ++run) {
      spread(grid, weights, run->key, run->size, run->from, run->to);
    }
    for (const OpenRun& open : side.open)
      spread(grid, weights, open.key, open.size, open.from, now);
    for (std::size_t k = 0; k < count; ++k) {
      (bid_side ? out[k].bids : out[k].asks) = means(weights[k], bid_side);
    }
  }

  // Best prices at each column's end, and whether the data was live throughout.
  {
    auto quote = std::partition_point(quotes_.begin(), quotes_.end(),
                                      [&](const Quote& q) { return q.t < grid.start; });
    auto health = std::partition_point(health_.begin(), health_.end(),
                                       [&](const Health& h) { return h.t <= grid.start; });
    bool live_now = health == health_.begin() || std::prev(health)->live;
    std::optional<Quote> held;
    if (quote != quotes_.begin()) held = *std::prev(quote);
    for (std::size_t k = 0; k < count; ++k) {
      const int64_t begin = grid.start + static_cast<int64_t>(k) * column_ms;
      const int64_t end = begin + column_ms;
      while (quote != quotes_.end() && quote->t < end) held = *quote++;
      if (held && held->has_bid) out[k].bid = key_price(held->bid);
      if (held && held->has_ask) out[k].ask = key_price(held->ask);
      // A change at the column's start is what holds throughout it.
      while (health != health_.end() && health->t <= begin) live_now = (health++)->live;
      bool live = live_now;
      while (health != health_.end() && health->t < end) {
        live_now = health->live;
        live = live && live_now;
        ++health;
      }
      out[k].live = live;
    }
  }

  // Prints, the delta and the big-print threshold. The threshold of a column is the one in
  // effect at its end, and decides which of its prints stay one each.
  {
    const auto before = [](int64_t t) { return [t](const Print& p) { return p.t < t; }; };
    auto next = std::partition_point(prints_.begin(), prints_.end(), before(grid.start));
    int64_t delta = dropped_delta_;
    for (auto p = prints_.begin(); p != next; ++p)
      delta = saturating_add(delta, signed_volume(p->side, p->size));

    RollingMedian window;
    auto window_in = prints_.begin();
    auto window_out = prints_.begin();
    if (!fixed_big_print_) {
      window_in = std::partition_point(prints_.begin(), prints_.end(),
                                       before(grid.start + column_ms - kMedianWindowMs));
      window_out = window_in;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const int64_t end = grid.start + static_cast<int64_t>(k + 1) * column_ms;
      int64_t threshold = 0;
      if (fixed_big_print_) {
        threshold = *fixed_big_print_;
      } else {
        for (; window_in != prints_.end() && window_in->t < end; ++window_in) {
          window.insert(window_in->size);
        }
        for (; window_out != window_in && window_out->t < end - kMedianWindowMs; ++window_out) {
          window.erase(window_out->size);
        }
        threshold = big_print_of(window.median());
      }
      Column& column = out[k];
      column.big_print = threshold;
      std::vector<bool> merging;  // per trade of the column: a sum of small prints
      for (; next != prints_.end() && next->t < end; ++next) {
        delta = saturating_add(delta, signed_volume(next->side, next->size));
        const int64_t key = next->key;
        const Aggressor side = next->side;
        const bool big = next->size >= threshold;
        std::size_t i = 0;
        if (!big) {
          while (i < column.trades.size() &&
                 !(merging[i] && column.trades[i].key == key && column.trades[i].side == side)) {
            ++i;
          }
        } else {
          i = column.trades.size();
        }
        if (i < column.trades.size()) {
          Column::Trade& merged = column.trades[i];
          merged.size = saturating_add(merged.size, next->size);
          merged.largest = std::max(merged.largest, next->size);
        } else {
          column.trades.push_back({origin_ + next->t, key, next->size, side, next->size});
          merging.push_back(!big);
        }
      }
      column.delta = delta;
    }
  }
  return out;
}

int64_t Recorder::big_print_now() const {
  if (fixed_big_print_) return *fixed_big_print_;
  const int64_t from = static_cast<int64_t>(latest_) - kMedianWindowMs;
  auto first = std::partition_point(prints_.begin(), prints_.end(),
                                    [from](const Print& p) { return p.t < from; });
  std::vector<int64_t> sizes;
  sizes.reserve(static_cast<std::size_t>(prints_.end() - first));
  for (auto p = first; p != prints_.end(); ++p) sizes.push_back(p->size);
  if (sizes.empty()) return kMinBigPrint;
  // The lower median, as the columns' rolling window takes it.
  const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>((sizes.size() - 1) / 2);
  std::nth_element(sizes.begin(), middle, sizes.end());
  return big_print_of(*middle);
}

}  // namespace quire::history
