#include "market.hpp"

#include <algorithm>

namespace quire::sim {
namespace {

constexpr std::array kVenueNames{"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "MEMX", "BYX"};
constexpr int64_t kMinBidTicks = 100;

int64_t random_size(Rng& rng) {
  // Mostly round lots, now and then an odd lot.
  if (chance(rng, 0.1)) return uniform(rng, 1, 99);
  return uniform(rng, 1, 20) * 100;
}

void randomise_side(Rng& rng, VenueSide& side) {
  side.gap = static_cast<int>(uniform(rng, 0, 2));
  side.levels = static_cast<int>(uniform(rng, 1, kMaxLevels));
  for (auto& size : side.sizes) size = random_size(rng);
}

}  // namespace

Market make_market(const std::string& symbol, int64_t reference_ticks, uint64_t seed) {
  Market m;
  m.symbol = symbol;
  m.rng.state = seed ^ hash_text(symbol);
  m.bid_ticks = std::max(kMinBidTicks, reference_ticks);
  m.spread = 1;
  for (const char* name : kVenueNames) {
    Venue v;
    v.name = name;
    for (auto& side : v.sides) randomise_side(m.rng, side);
    m.venues.push_back(std::move(v));
  }
  // Someone always quotes the inside on each side.
  m.venues[0].sides[slot(Side::Bid)].gap = 0;
  m.venues[1].sides[slot(Side::Ask)].gap = 0;
  return m;
}

void step(Market& m) {
  ++m.steps;
  Rng& rng = m.rng;
  const double r = unit(rng);
  Venue& venue = m.venues[static_cast<std::size_t>(uniform(rng, 0, int64_t(m.venues.size()) - 1))];
  VenueSide& side = venue.sides[static_cast<std::size_t>(uniform(rng, 0, 1))];
  if (r < 0.08) {
    m.bid_ticks = std::max(kMinBidTicks, m.bid_ticks + (chance(rng, 0.5) ? 1 : -1));
  } else if (r < 0.12) {
    m.spread = static_cast<int>(uniform(rng, 1, 3));
  } else if (r < 0.22) {
    side.gap = static_cast<int>(uniform(rng, 0, 2));
  } else if (r < 0.32) {
    side.levels = std::clamp(side.levels + (chance(rng, 0.5) ? 1 : -1), 0, kMaxLevels);
  } else {
    const int level = static_cast<int>(uniform(rng, 0, kMaxLevels - 1));
    side.sizes[static_cast<std::size_t>(level)] = random_size(rng);
  }
}

std::vector<BookRow> side_book(const Market& m, Side side, const std::string& venue) {
  std::vector<BookRow> rows;
  for (const Venue& v : m.venues) {
    if (!venue.empty() && v.name != venue) continue;
    const VenueSide& s = v.sides[slot(side)];
    for (int k = 0; k < s.levels; ++k) {
      const int64_t away = s.gap + k;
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

Trade make_trade(const Market& m, Rng& rng) {
  const std::vector<BookRow> bids = side_book(m, Side::Bid);
  const std::vector<BookRow> asks = side_book(m, Side::Ask);
  const double r = unit(rng);
  const int64_t lot = chance(rng, 0.15) ? uniform(rng, 1, 99) : uniform(rng, 1, 5) * 100;
  if (r < 0.1 && !bids.empty() && !asks.empty() &&
      asks.front().price_ticks - bids.front().price_ticks >= 2) {
    // A midpoint cross away from the lit book, reported off-exchange.
    const int64_t price = uniform(rng, bids.front().price_ticks + 1, asks.front().price_ticks - 1);
    return {price, lot, "FINRA"};
  }
  const std::vector<BookRow>& hit = (r < 0.55 && !bids.empty()) || asks.empty() ? bids : asks;
  if (hit.empty()) return {m.bid_ticks, lot, "FINRA"};
  // Any venue quoting the inside may print.
  std::size_t at_inside = 1;
  while (at_inside < hit.size() && hit[at_inside].price_ticks == hit.front().price_ticks) {
    ++at_inside;
  }
  const BookRow& row = hit[static_cast<std::size_t>(uniform(rng, 0, int64_t(at_inside) - 1))];
  return {row.price_ticks, std::min(lot, row.size), row.market_maker};
}

}  // namespace quire::sim
