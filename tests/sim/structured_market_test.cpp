// The structured market read the way a client reads it: the rows a depth stream sends and the
// prints a trade stream takes, on a clock the test drives (50 rows a second, as the demo).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "book_replay.hpp"
#include "depth_stream.hpp"
#include "market.hpp"

namespace quire::sim {
namespace {

constexpr int kRowsPerSecond = 50;

struct Print {
  double at = 0.0;  // market seconds
  Trade trade;
  Side side = Side::Bid;  // the side of the book it took from
  int64_t before = 0;     // the row's size just before, and just after
  int64_t after = 0;
};

struct Session {
  std::vector<DepthRow> rows;
  std::vector<Print> prints;
  // The client's book at the end of each second.
  std::vector<std::array<std::vector<BookRow>, 2>> seconds;
};

int64_t row_size(const Market& m, Side side, const std::string& venue, int64_t price) {
  for (const BookRow& row : side_book(m, side)) {
    if (row.market_maker == venue && row.price_ticks == price) return row.size;
  }
  return 0;
}

Session live(MarketKind kind, uint64_t seed, int seconds) {
  Market market = make_market("AAPL", 18950, seed, kind, 2.0);
  market.depth_subscribers = 1;
  DepthStream stream;
  stream.num_rows = 10;
  std::array<std::vector<BookRow>, 2> held;
  Rng rng{seed ^ 0x77};
  uint64_t taken = 0;
  Session out;
  for (int i = 0; i < seconds * kRowsPerSecond; ++i) {
    market.structured.due = double(i + 1) / kRowsPerSecond;
    const DepthRow row = next_row(stream, market);
    apply_row(held, row);
    out.rows.push_back(row);
    for (; taken < market.structured.prints_owed; ++taken) {
      const auto bids = side_book(market, Side::Bid);
      Print p;
      p.at = market.structured.clock;
      p.trade = take_print(market, rng);
      const bool at_bid = !bids.empty() && p.trade.price_ticks <= bids.front().price_ticks;
      p.side = at_bid ? Side::Bid : Side::Ask;
      out.prints.push_back(p);
    }
    if ((i + 1) % kRowsPerSecond == 0) out.seconds.push_back(held);
  }
  return out;
}

// Prints with the sizes of the row they hit, read from the market's rows around each print.
std::vector<Print> prints_with_rows(uint64_t seed, int seconds) {
  Market market = make_market("AAPL", 18950, seed, MarketKind::Structured, 2.0);
  Rng rng{seed ^ 0x77};
  uint64_t taken = 0;
  std::vector<Print> out;
  for (int i = 0; i < seconds * 100; ++i) {
    market.structured.due = double(i + 1) / 100.0;
    advance(market);
    for (; taken < market.structured.prints_owed; ++taken) {
      const auto before = market;
      Print p;
      p.at = market.structured.clock;
      p.trade = take_print(market, rng);
      const auto bids = side_book(before, Side::Bid);
      p.side =
          !bids.empty() && p.trade.price_ticks <= bids.front().price_ticks ? Side::Bid : Side::Ask;
      p.before = row_size(before, p.side, p.trade.exchange, p.trade.price_ticks);
      p.after = row_size(market, p.side, p.trade.exchange, p.trade.price_ticks);
      out.push_back(p);
    }
  }
  return out;
}

using Key = std::tuple<std::size_t, std::string, int64_t>;  // side, venue, price

std::map<Key, int64_t> by_key(const std::array<std::vector<BookRow>, 2>& book) {
  std::map<Key, int64_t> out;
  for (std::size_t s = 0; s < 2; ++s) {
    for (const BookRow& r : book[s]) out[{s, r.market_maker, r.price_ticks}] = r.size;
  }
  return out;
}

int64_t best(const std::array<std::vector<BookRow>, 2>& book, Side side) {
  const auto& rows = book[slot(side)];
  int64_t out = side == Side::Bid ? 0 : INT64_MAX;
  for (const BookRow& r : rows) {
    out = side == Side::Bid ? std::max(out, r.price_ticks) : std::min(out, r.price_ticks);
  }
  return out;
}

class StructuredMarketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new Session(live(MarketKind::Structured, 3, 1200)); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  static const Session& session() { return *session_; }

 private:
  static Session* session_;
};

Session* StructuredMarketTest::session_ = nullptr;

// Over ten seconds, the rows behind the inside two prices mostly keep their
// size, and what changes changes by a few round lots. The random walk shows neither.
TEST_F(StructuredMarketTest, MostLevelsKeepTheirSizeAndChangeBySmallAmounts) {
  const auto measure = [](const Session& s) {
    constexpr std::size_t kLag = 10;
    int kept = 0, changed = 0;
    std::vector<int64_t> steps;
    for (std::size_t k = kLag; k < s.seconds.size(); ++k) {
      const auto now = by_key(s.seconds[k]);
      const int64_t bid = best(s.seconds[k], Side::Bid), ask = best(s.seconds[k], Side::Ask);
      for (const auto& [key, size] : by_key(s.seconds[k - kLag])) {
        const auto it = now.find(key);
        if (it == now.end()) continue;
        const int64_t price = std::get<2>(key);
        if (price >= bid - 1 && price <= ask + 1) continue;  // the busy inside
        if (it->second == size) {
          ++kept;
        } else {
          ++changed;
          steps.push_back(std::llabs(it->second - size));
        }
      }
    }
    std::sort(steps.begin(), steps.end());
    const int64_t median = steps.empty() ? 0 : steps[steps.size() / 2];
    return std::pair{double(kept) / double(std::max(1, kept + changed)), median};
  };
  const auto [kept, median] = measure(session());
  EXPECT_GE(kept, 0.7);
  EXPECT_LE(median, 300);
  const auto [random_kept, random_median] = measure(live(MarketKind::Random, 3, 120));
  EXPECT_LT(random_kept, 0.3) << "the random walk should not pass for a resting book";
  EXPECT_GT(random_median, 300);
}

// A large row at a round price that stays at least a minute, and large rows that go: pulled
// (gone with no print at their price, the other side a few ticks away) and traded through
// (prints at its price take thousands of shares around its end, then the other side stands at
// or past its price).
TEST_F(StructuredMarketTest, LargeOrdersRestAtRoundPricesThenArePulledOrTradedThrough) {
  const Session& s = session();
  struct Run {
    Key key;
    std::size_t from = 0, to = 0;  // seconds it was large: [from, to)
  };
  std::vector<Run> runs;
  std::map<Key, std::size_t> open;
  for (std::size_t k = 0; k <= s.seconds.size(); ++k) {
    std::map<Key, int64_t> now;
    if (k < s.seconds.size()) now = by_key(s.seconds[k]);
    for (auto it = open.begin(); it != open.end();) {
      const auto at = now.find(it->first);
      if (at != now.end() && at->second >= kLargeOrderShares) {
        ++it;
        continue;
      }
      runs.push_back({it->first, it->second, k});
      it = open.erase(it);
    }
    for (const auto& [key, size] : now) {
      if (size < kLargeOrderShares || open.contains(key)) continue;
      EXPECT_EQ(std::get<2>(key) % kRoundTicks, 0) << "a large order off a round price";
      open[key] = k;
    }
  }
  const auto printed = [&](int64_t price, double from, double to) {
    int64_t shares = 0;
    for (const Print& p : s.prints) {
      if (p.at >= from && p.at < to && p.trade.price_ticks == price) shares += p.trade.size;
    }
    return shares;
  };
  std::size_t longest = 0;
  int pulled = 0, traded_through = 0;
  for (const Run& run : runs) {
    longest = std::max(longest, run.to - run.from);
    if (run.to >= s.seconds.size() || run.to - run.from < 5) continue;
    const auto [side, venue, price] = run.key;
    const Side facing = side == slot(Side::Bid) ? Side::Ask : Side::Bid;
    const auto& last = s.seconds[run.to - 1];
    const double end = double(run.to);
    if (printed(price, end - 1.0, end + 1.0) == 0 && std::llabs(best(last, facing) - price) <= 3) {
      ++pulled;
    }
    if (printed(price, end - 30.0, end + 30.0) < kLargeOrderShares / 2) continue;
    for (std::size_t k = run.to; k < std::min(s.seconds.size(), run.to + 60); ++k) {
      const int64_t other = best(s.seconds[k], facing);
      if (facing == Side::Ask ? other <= price : other >= price) {
        ++traded_through;
        break;
      }
    }
  }
  EXPECT_GE(longest, 60u) << "no large order held its price for a minute";
  EXPECT_GT(pulled, 0) << "no large order was pulled as the price came near";
  EXPECT_GT(traded_through, 0) << "no large order was traded through";
}

// An iceberg: prints at one venue and price that take more than the row then loses, several
// times, because what they took is shown again from the reserve. Prints on ordinary quotes
// take exactly their size out of the row.
TEST(StructuredMarket, AnIcebergRefillsAsItIsHit) {
  std::map<std::pair<std::string, int64_t>, int> refills;
  int exact = 0;
  for (const Print& p : prints_with_rows(4, 1200)) {
    ASSERT_LE(p.trade.size, p.before) << "a print larger than the row it hit";
    if (p.after > p.before - p.trade.size) {
      ++refills[{p.trade.exchange, p.trade.price_ticks}];
    } else {
      ASSERT_EQ(p.after, p.before - p.trade.size);
      ++exact;
    }
  }
  int most = 0;
  for (const auto& [where, n] : refills) most = std::max(most, n);
  EXPECT_GE(most, 3) << "no row refilled three times at one venue and price";
  EXPECT_GT(exact, 100);
}

// Prints come in quiet spells and bursts: some five seconds hold several times the mean
// rate, some twenty seconds far less than it.
TEST_F(StructuredMarketTest, PrintsComeInQuietSpellsAndBursts) {
  const Session& s = session();
  std::vector<int> per_second(s.seconds.size(), 0);
  for (const Print& p : s.prints) {
    const auto k = static_cast<std::size_t>(p.at);
    if (k < per_second.size()) ++per_second[k];
  }
  const double mean = double(s.prints.size()) / double(per_second.size());
  ASSERT_GT(mean, 0.5);
  const auto busiest = [&](std::size_t width, bool most) {
    int out = most ? 0 : INT32_MAX;
    for (std::size_t k = 0; k + width <= per_second.size(); ++k) {
      int n = 0;
      for (std::size_t j = k; j < k + width; ++j) n += per_second[j];
      out = most ? std::max(out, n) : std::min(out, n);
    }
    return double(out) / double(width);
  };
  EXPECT_GE(busiest(5, true), 4.0 * mean) << "no burst";
  EXPECT_LE(busiest(20, false), mean / 3.0) << "no quiet spell";
}

// Stretches of trend (a minute that moves the bid ten ticks or more) and of range (two
// minutes within a few ticks).
TEST_F(StructuredMarketTest, PriceTrendsAndKeepsToRanges) {
  const Session& s = session();
  std::vector<int64_t> bid;
  for (const auto& book : s.seconds) bid.push_back(best(book, Side::Bid));
  int64_t widest_minute = 0, narrowest_two = INT64_MAX;
  for (std::size_t k = 0; k + 120 < bid.size(); ++k) {
    widest_minute = std::max<int64_t>(widest_minute, std::llabs(bid[k + 60] - bid[k]));
    const auto [lo, hi] = std::minmax_element(bid.begin() + long(k), bid.begin() + long(k + 120));
    narrowest_two = std::min(narrowest_two, *hi - *lo);
  }
  EXPECT_GE(widest_minute, 10);
  EXPECT_LE(narrowest_two, 8);
}

TEST(StructuredMarket, TheSeedRepeatsTheMarket) {
  const Session a = live(MarketKind::Structured, 11, 120);
  const Session b = live(MarketKind::Structured, 11, 120);
  const Session c = live(MarketKind::Structured, 12, 120);
  EXPECT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.prints.size(), b.prints.size());
  for (std::size_t i = 0; i < a.prints.size(); ++i) {
    EXPECT_EQ(a.prints[i].trade.price_ticks, b.prints[i].trade.price_ticks);
    EXPECT_EQ(a.prints[i].trade.size, b.prints[i].trade.size);
    EXPECT_EQ(a.prints[i].trade.exchange, b.prints[i].trade.exchange);
  }
  EXPECT_NE(a.rows, c.rows);
}

// A client following the stream holds a sound book after every row, and every print falls at
// or between the bid and the ask it holds, also while a change is on its way.
TEST(StructuredMarket, RowsAndPrintsKeepTheBooksRules) {
  for (const bool shifting : {false, true}) {
    SCOPED_TRACE(shifting ? "shifting" : "stable");
    Market market = make_market("AAPL", 18950, 8, MarketKind::Structured, 5.0);
    market.depth_subscribers = 1;
    DepthStream stream;
    stream.num_rows = 10;
    stream.shifting = shifting;
    test::KeyedBook keyed;
    std::array<std::vector<BookRow>, 2> held;
    Rng rng{5};
    int prints = 0;
    int plan_began = 0, last_print = -1;
    for (int i = 0; i < 60000; ++i) {
      market.structured.due = double(i + 1) / kRowsPerSecond;
      if (stream.pending.empty()) plan_began = i;
      const DepthRow row = next_row(stream, market);
      ASSERT_LT(row.position, stream.num_rows);
      apply_row(held, row);
      test::apply_keyed(keyed, row);
      ASSERT_EQ(test::unsound(held), "") << "row " << i;
      if (!shifting) {
        ASSERT_EQ(row.operation == kUpdate ||
                      row.position ==
                          int32_t(held[slot(row.side)].size()) - (row.operation == kInsert ? 1 : 0),
                  true)
            << "an insert or delete off the tail at row " << i;
        ASSERT_EQ(test::rows_of(keyed), held) << "row " << i;
      }
      // Caught up with the market, unless a print took from it since the plan was made.
      if (stream.pending.empty() && last_print < plan_began) {
        for (Side side : {Side::Bid, Side::Ask}) {
          auto want = side_book(market, side);
          if (want.size() > 10) want.resize(10);
          ASSERT_EQ(held[slot(side)], want) << "row " << i;
        }
      }
      if (i % 3 != 0) continue;
      const auto& bids = held[slot(Side::Bid)];
      const auto& asks = held[slot(Side::Ask)];
      if (bids.empty() || asks.empty()) continue;
      const Trade t = take_print(market, rng);
      last_print = i;
      ASSERT_GE(t.price_ticks, best(held, Side::Bid)) << "row " << i;
      ASSERT_LE(t.price_ticks, best(held, Side::Ask)) << "row " << i;
      ++prints;
    }
    EXPECT_GT(prints, 10000);
  }
}

}  // namespace
}  // namespace quire::sim
