/*
 * Builds a symbol's market, moves it one change at a time and picks prints that fit what depth
 * clients can see. side_book turns either kind of market into rows, best first, and the helpers
 * that take the front row as the inside lean on that order. settle and settle_held store the
 * inside rows the depth streams have caught up with; make_trade weighs those against the current
 * books through print_inside and quoting_rows. Settling too early would let a print fall outside a
 * spread a client still holds.
 */
#include "market.hpp"

#include <algorithm>
#include <optional>

#include "marks.hpp"

namespace quire::sim {
namespace {

// make_market puts the first two venues at the inside, and in the walk this order breaks ties
// between rows at one price.
constexpr std::array kVenueNames{"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "MEMX", "BYX"};
constexpr int64_t kMinBidTicks = 100;

int64_t random_size(Rng& rng) {
  // Mostly round lots, now and then an odd lot.
  if (chance(rng, 0.1)) return uniform(rng, 1, 99);
  // Sizes above 1000 must stay multiples of 100 here, since the others up to 9999 are kept for
  // marks.
  return uniform(rng, 1, 20) * 100;
}

void randomise_side(Rng& rng, VenueSide& side) {
  side.gap = static_cast<int>(uniform(rng, 0, 2));
  side.levels = static_cast<int>(uniform(rng, 1, kMaxLevels));
  // Slots past the level count are filled too, so a level that step adds later already has a size.
  for (auto& size : side.sizes) size = random_size(rng);
}

}  // namespace

Market make_market(const std::string& symbol, int64_t reference_ticks, uint64_t seed,
                   MarketKind kind, double print_rate) {
  Market m;
  m.kind = kind;
  m.symbol = symbol;
  // Mixing in the symbol lets symbols that share one seed run different courses.
  m.rng.state = seed ^ hash_text(symbol);
  m.bid_ticks = std::max(kMinBidTicks, reference_ticks);
  m.spread = 1;
  for (const char* name : kVenueNames) {
    Venue v;
    v.name = name;
    if (kind == MarketKind::Random) {
      for (auto& side : v.sides) randomise_side(m.rng, side);
    }
    m.venues.push_back(std::move(v));
  }
  if (kind == MarketKind::Structured) {
    open_structured(m, m.bid_ticks, print_rate);
    return m;
  }
  // Someone always quotes the inside on each side.
  m.venues[0].sides[slot(Side::Bid)].gap = 0;
  m.venues[1].sides[slot(Side::Ask)].gap = 0;
  return m;
}

void step(Market& m, std::string_view only) {
  if (m.kind == MarketKind::Structured) {
    stir(m, only);
    return;
  }
  ++m.steps;
  Rng& rng = m.rng;
  const double r = unit(rng);
  // Venue and side are drawn even when a price or spread change ignores them; dropping a draw
  // would alter the course a seed gives.
  Venue& venue = m.venues[static_cast<std::size_t>(uniform(rng, 0, int64_t(m.venues.size()) - 1))];
  VenueSide& side = venue.sides[static_cast<std::size_t>(uniform(rng, 0, 1))];
  if (r < 0.08) {
    m.bid_ticks = std::max(kMinBidTicks, m.bid_ticks + (chance(rng, 0.5) ? 1 : -1));
  } else if (r < 0.12) {
    m.spread = static_cast<int>(uniform(rng, 1, 3));
  } else if (r < 0.22) {
    side.gap = static_cast<int>(uniform(rng, 0, 2));
  } else if (r < 0.32) {
    // At 0 levels the venue is gone from this side until a later change adds one back.
    side.levels = std::clamp(side.levels + (chance(rng, 0.5) ? 1 : -1), 0, kMaxLevels);
  } else {
    const int level = static_cast<int>(uniform(rng, 0, kMaxLevels - 1));
    // The slot may lie past side.levels, and then the change shows in no book yet.
    side.sizes[static_cast<std::size_t>(level)] = maybe_mark(m, random_size(rng));
  }
}

std::vector<BookRow> side_book(const Market& m, Side side, const std::string& venue) {
  std::vector<BookRow> rows;
  if (m.kind == MarketKind::Structured) {
    // Nothing is sorted here: best first holds only while the structured quotes are kept in that
    // order.
    for (const Quote& q : m.structured.quotes[slot(side)]) {
      const std::string& name = m.venues[static_cast<std::size_t>(q.venue)].name;
      if (!venue.empty() && name != venue) continue;
      rows.push_back({name, q.price_ticks, q.total()});
    }
    return rows;
  }
  for (const Venue& v : m.venues) {
    if (!venue.empty() && v.name != venue) continue;
    const VenueSide& s = v.sides[slot(side)];
    for (int k = 0; k < s.levels; ++k) {
      const int64_t away = s.gap + k;
      // With bid 18950, spread 2, gap 1 and k 2, away is 3: a bid at 18947 or an ask at 18955.
      const int64_t price = side == Side::Bid ? m.bid_ticks - away : m.bid_ticks + m.spread + away;
      if (price <= 0) continue;
      rows.push_back({v.name, price, s.sizes[static_cast<std::size_t>(k)]});
    }
  }
  // Stable: rows at one price keep venue order, so a size change never reorders rows.
  std::stable_sort(rows.begin(), rows.end(), [side](const BookRow& a, const BookRow& b) {
    return side == Side::Bid ? a.price_ticks > b.price_ticks : a.price_ticks < b.price_ticks;
  });
  return rows;
}

bool has_venue(const Market& m, const std::string& venue) {
  return std::any_of(m.venues.begin(), m.venues.end(),
                     [&](const Venue& v) { return v.name == venue; });
}

namespace {

std::vector<BookRow> at_inside(std::vector<BookRow> rows) {
  if (rows.empty()) return rows;
  const int64_t best = rows.front().price_ticks;
  std::erase_if(rows, [best](const BookRow& r) { return r.price_ticks != best; });
  return rows;
}

std::optional<int64_t> front_price(const std::vector<BookRow>& rows) {
  if (rows.empty()) return std::nullopt;
  return rows.front().price_ticks;
}

}  // namespace

void settle(Market& market) {
  for (Side side : {Side::Bid, Side::Ask}) {
    market.settled[slot(side)] = at_inside(side_book(market, side));
  }
}

void settle_held(Market& market, const std::array<std::vector<BookRow>, 2>& held) {
  for (Side side : {Side::Bid, Side::Ask}) market.settled[slot(side)] = at_inside(held[slot(side)]);
}

Inside print_inside(const Market& m, const std::array<std::vector<BookRow>, 2>& now) {
  Inside in{front_price(now[slot(Side::Bid)]), front_price(now[slot(Side::Ask)])};
  if (m.kind == MarketKind::Structured && m.depth_subscribers > 0) {
    // Between what a client held and what it is being sent; the market may already be past
    // both by what prints took.
    if (m.planned[slot(Side::Bid)]) in.bid = m.planned[slot(Side::Bid)];
    if (m.planned[slot(Side::Ask)]) in.ask = m.planned[slot(Side::Ask)];
  }
  if (m.depth_subscribers > 0) {
    const Inside was{front_price(m.settled[slot(Side::Bid)]),
                     front_price(m.settled[slot(Side::Ask)])};
    // Settled 100/103 and current 101/104 give 101/103. Settled 100/101 and current 103/104 would
    // give a crossed 103/101, so the current inside stays.
    Inside both = in;
    if (was.bid && both.bid) both.bid = std::max(*was.bid, *both.bid);
    if (was.ask && both.ask) both.ask = std::min(*was.ask, *both.ask);
    // Several unseen changes (another venue's stream) can leave no price in both spreads.
    if (!both.bid || !both.ask || *both.bid <= *both.ask) in = both;
  }
  return in;
}

// The pointers lead into `now` and the market's settled rows, so they hold only until either is
// changed or destroyed.
std::vector<const BookRow*> quoting_rows(const Market& m,
                                         const std::array<std::vector<BookRow>, 2>& now, Side side,
                                         int64_t price) {
  // Any venue quoting that price may print, also one whose quote is on its way out.
  std::vector<const BookRow*> quoting;
  for (const auto* rows : {&now[slot(side)], &m.settled[slot(side)]}) {
    for (const BookRow& row : *rows) {
      if (row.price_ticks == price) quoting.push_back(&row);
    }
    if (!quoting.empty()) break;
  }
  return quoting;
}

Trade make_trade(const Market& m, Rng& rng) {
  const std::array<std::vector<BookRow>, 2> now{side_book(m, Side::Bid), side_book(m, Side::Ask)};
  const double r = unit(rng);
  const int64_t lot = chance(rng, 0.15) ? uniform(rng, 1, 99) : uniform(rng, 1, 5) * 100;
  const Inside in = print_inside(m, now);
  if (r < 0.1 && in.bid && in.ask && *in.ask - *in.bid >= 2) {
    // A midpoint cross away from the lit book, reported off-exchange.
    return {uniform(rng, *in.bid + 1, *in.ask - 1), lot, "FINRA"};
  }
  // The same r decides again: below 0.1 with no room for a midpoint it lands on the bid. A missing
  // side hands the print to the other one; with both missing the price stays empty.
  const Side side = (r < 0.55 && in.bid) || !in.ask ? Side::Bid : Side::Ask;
  const std::optional<int64_t> price = side == Side::Bid ? in.bid : in.ask;
  if (!price) return {m.bid_ticks, lot, "FINRA"};
  const std::vector<const BookRow*> quoting = quoting_rows(m, now, side, *price);
  // A planned price can be absent from both the current and the settled rows, which leaves no
  // venue to name.
  if (quoting.empty()) return {*price, lot, "FINRA"};
  const auto pick = static_cast<std::size_t>(uniform(rng, 0, int64_t(quoting.size()) - 1));
  const BookRow& row = *quoting[pick];
  return {row.price_ticks, std::min(lot, row.size), row.market_maker};
}

}  // namespace quire::sim
