// The recorder's history as records: handed to a store as it is recorded, and restored from one.
// What was taken is counted from the back of each list, and what is restored goes in at the
// front, so a restored record is never taken.

#include <algorithm>
#include <limits>

#include "quire/history.hpp"

namespace quire::history {

namespace {

template <class T>
std::size_t first_unwritten(const std::deque<T>& records, std::size_t unwritten) {
  return records.size() - std::min(unwritten, records.size());
}

bool by_start(const RunRecord& a, const RunRecord& b) {
  if (a.from_ms != b.from_ms) return a.from_ms < b.from_ms;
  if (a.side != b.side) return a.side == quire::Side::Bid;
  return a.key < b.key;
}

}  // namespace

Records Recorder::take_unwritten(int64_t now_ms) {
  Records out;
  if (!started_) return out;
  const uint32_t now = offset(now_ms);
  for (Side* side : {&bids_, &asks_}) {
    const quire::Side which = side == &bids_ ? quire::Side::Bid : quire::Side::Ask;
    for (std::size_t i = first_unwritten(side->closed, side->unwritten); i < side->closed.size();
         ++i) {
      const Run& run = side->closed[i];
      out.runs.push_back({which, run.key, run.size, origin_ + run.from, origin_ + run.to});
    }
    side->unwritten = 0;
    for (const OpenRun& run : side->open) {
      if (run.from < now) {
        out.runs.push_back({which, run.key, run.size, origin_ + run.from, origin_ + now});
      }
    }
  }
  std::sort(out.runs.begin(), out.runs.end(), by_start);
  for (std::size_t i = first_unwritten(prints_, unwritten_prints_); i < prints_.size(); ++i) {
    const Print& p = prints_[i];
    out.prints.push_back({origin_ + p.t, p.key, p.size, p.side});
  }
  unwritten_prints_ = 0;
  for (std::size_t i = first_unwritten(quotes_, unwritten_quotes_); i < quotes_.size(); ++i) {
    const Quote& q = quotes_[i];
    QuoteRecord record{origin_ + q.t, std::nullopt, std::nullopt};
    if (q.has_bid) record.bid_key = q.bid;
    if (q.has_ask) record.ask_key = q.ask;
    out.quotes.push_back(record);
  }
  unwritten_quotes_ = 0;
  for (std::size_t i = first_unwritten(health_, unwritten_health_); i < health_.size(); ++i) {
    out.health.push_back({origin_ + health_[i].t, health_[i].live});
  }
  unwritten_health_ = 0;
  return out;
}

std::optional<Restored> Recorder::restore(const Records& stored) {
  // Only what a view can still show.
  return restore(stored, origin_ + latest_ - kLongestSpanMs);
}

std::optional<Restored> Recorder::restore(const Records& stored, int64_t keep_from) {
  if (!started_ || complete_ != start_) return std::nullopt;
  // Only before what the history holds itself, and within what the offsets reach from the
  // latest time.
  const int64_t until = origin_ + start_;
  keep_from = std::max(keep_from, origin_ + latest_ - kMoveOriginAfter);

  std::vector<RunRecord> runs;
  for (const RunRecord& r : stored.runs) {
    const int64_t from = std::max(r.from_ms, keep_from);
    const int64_t to = std::min(r.to_ms, until);
    if (from < to) runs.push_back({r.side, r.key, r.size, from, to});
  }
  std::vector<PrintRecord> prints;
  for (const PrintRecord& p : stored.prints) {
    if (p.t_ms >= keep_from && p.t_ms < until) prints.push_back(p);
  }
  // Of the changes, the last one at or before keep_from still says what held from then on,
  // though alone it is no history worth restoring.
  bool within = !runs.empty() || !prints.empty();
  const auto changes_before = [&](const auto& list) {
    using Record = typename std::decay_t<decltype(list)>::value_type;
    std::vector<Record> kept;
    for (const Record& r : list) {
      if (r.t_ms >= until) continue;
      if (r.t_ms <= keep_from) kept.clear();
      within = within || r.t_ms > keep_from;
      kept.push_back(r);
      kept.back().t_ms = std::max(r.t_ms, keep_from);
    }
    return kept;
  };
  std::vector<QuoteRecord> quotes = changes_before(stored.quotes);
  std::vector<HealthRecord> health = changes_before(stored.health);
  if (!within) return std::nullopt;

  int64_t earliest = until;
  int64_t end = std::numeric_limits<int64_t>::min();
  const auto cover = [&](int64_t from, int64_t to) {
    earliest = std::min(earliest, from);
    end = std::max(end, to);
  };
  for (const RunRecord& r : runs) cover(r.from_ms, r.to_ms);
  for (const PrintRecord& p : prints) cover(p.t_ms, p.t_ms);
  for (const QuoteRecord& q : quotes) cover(q.t_ms, q.t_ms);
  for (const HealthRecord& h : health) cover(h.t_ms, h.t_ms);
  // Within the longest span of the latest time, which lies within a few weeks of the origin:
  // the offsets have room for it.
  if (earliest < origin_) shift(origin_ - earliest);
  const auto at = [this](int64_t t) { return static_cast<uint32_t>(t - origin_); };

  for (const quire::Side which : {quire::Side::Bid, quire::Side::Ask}) {
    Recorder::Side& side = which == quire::Side::Bid ? bids_ : asks_;
    std::vector<Run> restored;
    for (const RunRecord& r : runs) {
      if (r.side == which) restored.push_back({r.key, r.size, at(r.from_ms), at(r.to_ms)});
    }
    std::stable_sort(restored.begin(), restored.end(),
                     [](const Run& a, const Run& b) { return a.to < b.to; });
    side.closed.insert(side.closed.begin(), restored.begin(), restored.end());
  }
  std::stable_sort(prints.begin(), prints.end(),
                   [](const PrintRecord& a, const PrintRecord& b) { return a.t_ms < b.t_ms; });
  std::vector<Print> restored_prints;
  for (const PrintRecord& p : prints)
    restored_prints.push_back({p.key, p.size, at(p.t_ms), p.side});
  prints_.insert(prints_.begin(), restored_prints.begin(), restored_prints.end());

  // After what was restored nothing is known until the history's own start.
  const bool gap = end < until;
  std::vector<Quote> restored_quotes;
  for (const QuoteRecord& q : quotes) {
    restored_quotes.push_back({at(q.t_ms), q.bid_key.has_value(), q.ask_key.has_value(),
                               q.bid_key.value_or(0), q.ask_key.value_or(0)});
  }
  if (gap) restored_quotes.push_back({at(end), false, false, 0, 0});
  quotes_.insert(quotes_.begin(), restored_quotes.begin(), restored_quotes.end());

  std::vector<Health> restored_health;
  for (const HealthRecord& h : health) restored_health.push_back({at(h.t_ms), h.live});
  if (gap) restored_health.push_back({at(end), false});
  // Before any change of its own the history counts as live, and so it stays from its start.
  const bool restored_live = restored_health.empty() || restored_health.back().live;
  if (!restored_live && (health_.empty() || health_.front().t > at(until))) {
    restored_health.push_back({at(until), true});
  }
  health_.insert(health_.begin(), restored_health.begin(), restored_health.end());

  start_ = complete_ = earliest - origin_;
  epoch_ = next_epoch();
  return Restored{runs.size(), prints.size()};
}

}  // namespace quire::history
