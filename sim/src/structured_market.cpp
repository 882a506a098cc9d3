#include "structured_market.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "market.hpp"
#include "marks.hpp"

namespace quire::sim {
namespace {

// Price levels each side keeps quoted, and how far from its best price a quote may sit before
// it is dropped (a trend leaves the far side behind).
constexpr int kLevels = 8;
constexpr int64_t kReach = 12;
constexpr int64_t kMinTicks = 100;
constexpr int64_t kCrowdMax = 3000;  // the crowd's quotes stay below kLargeOrderShares
constexpr int kMaxLargeOrders = 2;
constexpr int64_t kIcebergReach = 3;  // cancelled once the inside is further away

// Events a second of market time.
constexpr double kInsideChanges = 3.0;  // small changes at the inside two prices
constexpr double kDeepChanges = 0.4;    // small changes anywhere on a side
constexpr double kQuoteTurns = 0.1;     // a venue joins or leaves a price
constexpr double kImproves = 1.5;       // a wide spread narrows by a tick
constexpr double kTrendMoves = 0.6;     // the price moves a tick (a trend)
constexpr double kRangeMoves = 0.4;     // the price moves a tick (a range)
constexpr double kLargeOrders = 1.0 / 25.0;
constexpr double kIcebergs = 1.0 / 40.0;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

StructuredState& state(Market& m) { return m.structured; }

bool better(Side side, int64_t a, int64_t b) { return side == Side::Bid ? a > b : a < b; }

// One tick away from the other side, deeper into `side`.
int64_t deeper(Side side, int64_t price, int64_t ticks) {
  return side == Side::Bid ? price - ticks : price + ticks;
}

Side other(Side side) { return side == Side::Bid ? Side::Ask : Side::Bid; }

std::optional<int64_t> best(const Market& m, Side side) {
  const auto& q = m.structured.quotes[slot(side)];
  if (q.empty()) return std::nullopt;
  return q.front().price_ticks;
}

int64_t crowd_size(Rng& rng, int64_t away) {
  // Deeper prices hold a little more, as the crowd leans on them.
  if (chance(rng, 0.08)) return uniform(rng, 1, 99);
  return uniform(rng, 1, 6 + std::min<int64_t>(away, 8)) * 100;
}

// A small change: a round lot more or less (an odd lot gets another odd lot); never empty.
int64_t nudged(Rng& rng, int64_t size) {
  if (size < 100) return uniform(rng, 1, 99);
  const int64_t lots = uniform(rng, 1, 3) * 100;
  const int64_t round = size / 100 * 100;
  return std::clamp(chance(rng, 0.5) ? round + lots : round - lots, int64_t{100}, kCrowdMax);
}

// The quote of `venue` at `price`, made (empty) when there is none.
Quote& quote_at(Market& m, Side side, int venue, int64_t price) {
  auto& q = m.structured.quotes[slot(side)];
  const auto at = std::lower_bound(q.begin(), q.end(), std::pair{price, venue},
                                   [side](const Quote& a, const std::pair<int64_t, int>& key) {
                                     if (a.price_ticks != key.first) {
                                       return better(side, a.price_ticks, key.first);
                                     }
                                     return a.venue < key.second;
                                   });
  if (at != q.end() && at->price_ticks == price && at->venue == venue) return *at;
  Quote fresh;
  fresh.venue = venue;
  fresh.price_ticks = price;
  return *q.insert(at, fresh);
}

int venue_count(const Market& m) { return static_cast<int>(m.venues.size()); }

void add_crowd(Market& m, Side side, int64_t price, int venues) {
  if (price < kMinTicks) return;
  const int64_t away = std::llabs(price - best(m, side).value_or(price));
  for (int k = 0; k < venues; ++k) {
    // A venue new to the price: one already there keeps its size.
    const int venue = static_cast<int>(uniform(m.rng, 0, venue_count(m) - 1));
    Quote& q = quote_at(m, side, venue, price);
    if (q.total() == 0) q.size = crowd_size(m.rng, away);
  }
}

void drop_empty(Market& m) {
  for (auto& q : m.structured.quotes) {
    std::erase_if(q, [](const Quote& x) { return x.total() <= 0; });
  }
}

// Keeps kLevels prices on each side and drops what a move has left beyond reach.
void tidy(Market& m) {
  for (Side side : {Side::Bid, Side::Ask}) {
    auto& q = m.structured.quotes[slot(side)];
    if (!q.empty()) {
      const int64_t top = q.front().price_ticks;
      std::erase_if(q, [&](const Quote& x) { return std::llabs(x.price_ticks - top) > kReach; });
    }
    while (true) {
      int prices = 0;
      for (std::size_t i = 0; i < q.size(); ++i) {
        if (i == 0 || q[i].price_ticks != q[i - 1].price_ticks) ++prices;
      }
      if (prices >= kLevels) break;
      const auto facing = best(m, other(side));
      if (q.empty() && !facing) break;
      const int64_t from =
          q.empty() ? deeper(side, *facing, 1) : deeper(side, q.back().price_ticks, 1);
      if (from < kMinTicks) break;
      add_crowd(m, side, from, static_cast<int>(uniform(m.rng, 1, 3)));
    }
  }
}

Quote* pick(std::vector<Quote>& q, Rng& rng, std::size_t within, std::string_view venue,
            const Market& m) {
  std::vector<Quote*> fit;
  for (std::size_t i = 0; i < within && i < q.size(); ++i) {
    if (q[i].size <= 0) continue;
    if (!venue.empty() && m.venues[static_cast<std::size_t>(q[i].venue)].name != venue) continue;
    fit.push_back(&q[i]);
  }
  if (fit.empty()) return nullptr;
  return fit[static_cast<std::size_t>(uniform(rng, 0, int64_t(fit.size()) - 1))];
}

// How many quotes the best two prices of a side hold.
std::size_t inside_count(const std::vector<Quote>& q) {
  std::size_t n = 0;
  int prices = 0;
  for (; n < q.size(); ++n) {
    if (n > 0 && q[n].price_ticks != q[n - 1].price_ticks && ++prices == 2) break;
  }
  return n;
}

bool holds_level(const std::vector<Quote>& q, int64_t price) {
  return std::any_of(q.begin(), q.end(), [price](const Quote& x) {
    return x.price_ticks == price && (x.block > 0 || x.shown > 0);
  });
}

// The price moves a tick: `up` lifts the best ask (the bids step into it), otherwise the best
// bid goes. A large order or an iceberg at that price holds it until it is traded through.
void move(Market& m, bool up) {
  const Side taken = up ? Side::Ask : Side::Bid;
  const Side joining = other(taken);
  auto& q = m.structured.quotes[slot(taken)];
  const auto top = best(m, taken);
  const auto near = best(m, joining);
  if (!top || !near) return;
  if (std::llabs(*top - *near) > 1) {  // a gap: the joining side narrows it first
    add_crowd(m, joining, deeper(taken, *near, 1), 1);
    return;
  }
  if (holds_level(q, *top)) return;
  std::erase_if(q, [&](const Quote& x) { return x.price_ticks == *top; });
  if (q.empty()) add_crowd(m, taken, deeper(taken, *top, 1), 2);
  add_crowd(m, joining, *top, static_cast<int>(uniform(m.rng, 1, 2)));
  tidy(m);
}

void next_trend(Market& m) {
  StructuredState& s = state(m);
  if (s.trend == 0) {
    s.trend = chance(m.rng, 0.5) ? 1 : -1;
    s.trend_until = s.clock + static_cast<double>(uniform(m.rng, 40, 150));
  } else {
    s.trend = 0;
    const auto bid = best(m, Side::Bid);
    s.range_center = bid.value_or(m.bid_ticks);
    s.range_width = uniform(m.rng, 3, 6);
    s.trend_until = s.clock + static_cast<double>(uniform(m.rng, 60, 240));
  }
}

void schedule_print(StructuredState& s, Rng& rng) {
  const double rate = s.print_rate * activity_factor(s.activity);
  if (rate <= 0.0) {
    s.next_print_at = kInfinity;
    return;
  }
  s.next_print_at = s.clock - std::log1p(-unit(rng)) / rate;
}

void next_activity(Market& m) {
  StructuredState& s = state(m);
  switch (s.activity) {
    case Activity::Normal:
      s.activity = chance(m.rng, 0.45) ? Activity::Burst : Activity::Quiet;
      break;
    case Activity::Burst:
      s.activity = chance(m.rng, 0.6) ? Activity::Normal : Activity::Quiet;
      break;
    case Activity::Quiet:
      s.activity = Activity::Normal;
      break;
  }
  const auto [lo, hi] = s.activity == Activity::Burst   ? std::pair{4, 12}
                        : s.activity == Activity::Quiet ? std::pair{15, 50}
                                                        : std::pair{20, 80};
  s.activity_until = s.clock + static_cast<double>(uniform(m.rng, lo, hi));
  schedule_print(s, m.rng);
}

void place_large_order(Market& m) {
  int resting = 0;
  for (const auto& q : m.structured.quotes) {
    for (const Quote& x : q) resting += x.block > 0 ? 1 : 0;
  }
  if (resting >= kMaxLargeOrders) return;
  const Side side = chance(m.rng, 0.5) ? Side::Bid : Side::Ask;
  const auto top = best(m, side);
  if (!top) return;
  // The first round price at least two ticks behind the best, sometimes the one after.
  const int64_t from = deeper(side, *top, 2);
  int64_t price = side == Side::Bid ? from / kRoundTicks * kRoundTicks
                                    : (from + kRoundTicks - 1) / kRoundTicks * kRoundTicks;
  if (chance(m.rng, 0.3)) price = deeper(side, price, kRoundTicks);
  if (price < kMinTicks || std::llabs(price - *top) > kReach) return;
  if (holds_level(m.structured.quotes[slot(side)], price)) return;
  Quote& q = quote_at(m, side, static_cast<int>(uniform(m.rng, 0, venue_count(m) - 1)), price);
  q.block = uniform(m.rng, kLargeOrderShares / 100, 3 * kLargeOrderShares / 100) * 100;
  q.block_pull = chance(m.rng, 0.5) ? static_cast<int>(uniform(m.rng, 1, 2)) : 0;
  q.block_until = m.structured.clock + static_cast<double>(uniform(m.rng, 90, 300));
}

void place_iceberg(Market& m) {
  for (const auto& q : m.structured.quotes) {
    for (const Quote& x : q) {
      if (x.peak > 0) return;
    }
  }
  const Side side = chance(m.rng, 0.5) ? Side::Bid : Side::Ask;
  const auto top = best(m, side);
  if (!top) return;
  Quote& q = quote_at(m, side, static_cast<int>(uniform(m.rng, 0, venue_count(m) - 1)), *top);
  q.peak = uniform(m.rng, 2, 5) * 100;
  q.shown = q.peak;
  q.reserve = uniform(m.rng, 15, 40) * 100;
  q.iceberg_until = m.structured.clock + static_cast<double>(uniform(m.rng, 120, 420));
}

// Large orders are pulled as the other side comes near (or when their time is up); an iceberg
// left behind by the price, or out of time, is cancelled.
void pull_or_keep(Market& m) {
  const StructuredState& s = m.structured;
  bool dropped = false;
  for (Side side : {Side::Bid, Side::Ask}) {
    const auto near = best(m, other(side));
    const auto top = best(m, side);
    for (Quote& q : m.structured.quotes[slot(side)]) {
      if (q.block > 0) {
        const int64_t gap = near ? std::llabs(*near - q.price_ticks) : kReach;
        if ((q.block_pull > 0 && gap <= q.block_pull) || s.clock >= q.block_until) {
          q.block = 0;
          dropped = true;
        }
      }
      if (q.peak > 0 && (s.clock >= q.iceberg_until ||
                         std::llabs(q.price_ticks - top.value_or(q.price_ticks)) > kIcebergReach)) {
        q.peak = q.shown = q.reserve = 0;
        dropped = true;
      }
    }
  }
  if (dropped) {
    drop_empty(m);
    tidy(m);
  }
}

void change_size(Market& m, Quote& q, Rng& rng) { q.size = maybe_mark(m, nudged(rng, q.size)); }

void turn_quote(Market& m) {
  const Side side = chance(m.rng, 0.5) ? Side::Bid : Side::Ask;
  auto& q = m.structured.quotes[slot(side)];
  const auto top = best(m, side);
  if (!top) return;
  if (chance(m.rng, 0.5)) {
    add_crowd(m, side, deeper(side, *top, uniform(m.rng, 1, kLevels - 1)), 1);
    return;
  }
  // A venue leaves a price behind the inside (its crowd only).
  std::vector<std::size_t> behind;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i].price_ticks != *top && q[i].block == 0 && q[i].peak == 0) behind.push_back(i);
  }
  if (behind.empty()) return;
  q.erase(q.begin() +
          std::ptrdiff_t(
              behind[static_cast<std::size_t>(uniform(m.rng, 0, int64_t(behind.size()) - 1))]));
  tidy(m);
}

int move_direction(Market& m) {
  const StructuredState& s = m.structured;
  if (s.trend != 0) return chance(m.rng, 0.75) ? s.trend : -s.trend;
  const int64_t bid = best(m, Side::Bid).value_or(s.range_center);
  if (bid >= s.range_center + s.range_width) return -1;
  if (bid <= s.range_center - s.range_width) return 1;
  return chance(m.rng, 0.5) ? 1 : -1;
}

void one_step(Market& m) {
  StructuredState& s = m.structured;
  s.clock += kStepSeconds;
  ++m.steps;
  if (s.clock >= s.trend_until) next_trend(m);
  if (s.clock >= s.activity_until) next_activity(m);
  while (s.next_print_at <= s.clock) {
    ++s.prints_owed;
    const double rate = s.print_rate * activity_factor(s.activity);
    s.next_print_at -= std::log1p(-unit(m.rng)) / rate;
  }
  pull_or_keep(m);
  const double busy = s.activity == Activity::Burst ? 2.0 : 1.0;
  const auto bid = best(m, Side::Bid);
  const auto ask = best(m, Side::Ask);
  const bool wide = bid && ask && *ask - *bid > 1;
  const double rates[] = {kInsideChanges * busy,
                          kDeepChanges,
                          kQuoteTurns,
                          wide ? kImproves : 0.0,
                          (s.trend != 0 ? kTrendMoves : kRangeMoves) * busy,
                          kLargeOrders,
                          kIcebergs};
  double r = unit(m.rng) / kStepSeconds;
  int event = 0;
  for (; event < int(std::size(rates)); ++event) {
    if (r < rates[event]) break;
    r -= rates[event];
  }
  switch (event) {
    case 0:
    case 1: {
      const Side side = chance(m.rng, 0.5) ? Side::Bid : Side::Ask;
      auto& q = s.quotes[slot(side)];
      if (Quote* hit = pick(q, m.rng, event == 0 ? inside_count(q) : q.size(), {}, m)) {
        change_size(m, *hit, m.rng);
      }
      break;
    }
    case 2:
      turn_quote(m);
      break;
    case 3: {
      // Who steps into a wide spread leans with the trend.
      const bool bids = s.trend != 0 ? chance(m.rng, 0.5 + 0.3 * s.trend) : chance(m.rng, 0.5);
      if (bids) {
        add_crowd(m, Side::Bid, *bid + 1, 1);
      } else {
        add_crowd(m, Side::Ask, *ask - 1, 1);
      }
      tidy(m);
      break;
    }
    case 4:
      move(m, move_direction(m) > 0);
      break;
    case 5:
      place_large_order(m);
      break;
    case 6:
      place_iceberg(m);
      break;
    default:
      break;
  }
}

// Takes `size` shares out of `venue`'s quote at `price`, if it is still there.
void take(Market& m, Side side, const std::string& venue, int64_t price, int64_t size) {
  for (Quote& q : m.structured.quotes[slot(side)]) {
    if (q.price_ticks != price || m.venues[static_cast<std::size_t>(q.venue)].name != venue) {
      continue;
    }
    const int64_t crowd = std::min(q.size, size);
    q.size -= crowd;
    size -= crowd;
    const int64_t shown = std::min(q.shown, size);
    q.shown -= shown;
    size -= shown;
    if (q.peak > 0 && q.shown == 0) {
      q.shown = std::min(q.peak, q.reserve);
      q.reserve -= q.shown;
      if (q.shown == 0) q.peak = 0;
    }
    q.block -= std::min(q.block, size);
    break;
  }
  drop_empty(m);
  tidy(m);
}

}  // namespace

double activity_factor(Activity activity) {
  switch (activity) {
    case Activity::Quiet:
      return 0.1;
    case Activity::Burst:
      return 6.0;
    case Activity::Normal:
      break;
  }
  return 1.0;
}

void open_structured(Market& m, int64_t bid_ticks, double print_rate) {
  StructuredState& s = m.structured;
  s.stir.state = m.rng.state ^ 0x5715ULL;
  s.print_rate = print_rate;
  add_crowd(m, Side::Bid, bid_ticks, 2);
  add_crowd(m, Side::Ask, bid_ticks + 1, 2);
  tidy(m);
  s.trend = 1;  // next_trend turns it into a range first
  next_trend(m);
  s.activity = Activity::Quiet;  // and this into a normal spell
  next_activity(m);
}

void advance(Market& m) {
  while (m.structured.clock + kStepSeconds <= m.structured.due) one_step(m);
}

void stir(Market& m, std::string_view venue) {
  StructuredState& s = m.structured;
  const Side side = chance(s.stir, 0.5) ? Side::Bid : Side::Ask;
  auto& q = s.quotes[slot(side)];
  Quote* hit = pick(q, s.stir, inside_count(q), venue, m);
  // A venue with nothing at the inside has its change further back.
  if (hit == nullptr && !venue.empty()) hit = pick(q, s.stir, q.size(), venue, m);
  if (hit != nullptr) change_size(m, *hit, s.stir);
}

Trade take_print(Market& m, Rng& rng) {
  const std::array<std::vector<BookRow>, 2> now{side_book(m, Side::Bid), side_book(m, Side::Ask)};
  const StructuredState& s = m.structured;
  const bool burst = s.activity == Activity::Burst;
  const int64_t lot = burst               ? uniform(rng, 1, 10) * 100
                      : chance(rng, 0.15) ? uniform(rng, 1, 99)
                                          : uniform(rng, 1, 5) * 100;
  const Inside in = print_inside(m, now);
  // A buyer takes the ask; buyers lead an up trend.
  Side side = chance(rng, 0.5 + 0.15 * s.trend) ? Side::Ask : Side::Bid;
  if (!(side == Side::Ask ? in.ask : in.bid)) side = other(side);
  const std::optional<int64_t> price = side == Side::Ask ? in.ask : in.bid;
  if (!price) return {m.bid_ticks, lot, "FINRA"};
  const std::vector<const BookRow*> quoting = quoting_rows(m, now, side, *price);
  if (quoting.empty()) return {*price, lot, "FINRA"};
  const BookRow& row =
      *quoting[static_cast<std::size_t>(uniform(rng, 0, int64_t(quoting.size()) - 1))];
  const Trade t{row.price_ticks, std::min(lot, row.size), row.market_maker};
  take(m, side, t.exchange, t.price_ticks, t.size);
  return t;
}

}  // namespace quire::sim
