// Latency marks: sizes no market draws by itself, taken by one change or print in N.

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "depth_stream.hpp"
#include "market.hpp"
#include "marks.hpp"

namespace quire::sim {
namespace {

TEST(Marks, SetsAreTheUnevenSizesOfTheirHundredsInTurn) {
  struct Case {
    uint64_t serial;
    int64_t row;
    int64_t trade;
  } cases[] = {
      {0, 1001, 601},   {98, 1099, 699},   {99, 1101, 701},   {395, 1399, 999},
      {396, 1401, 601}, {8909, 9999, 799}, {8910, 1001, 801},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marked_row_size(c.serial), c.row) << c.serial;
    EXPECT_EQ(marked_trade_size(c.serial), c.trade) << c.serial;
  }
  // Every place of a set has its own size, which gives the place back.
  std::set<int64_t> rows, trades;
  for (uint64_t i = 0; i < uint64_t(kMarkedRowSizes); ++i) {
    const int64_t size = marked_row_size(i);
    ASSERT_EQ(marked_row_index(size), int64_t(i)) << size;
    ASSERT_EQ(marked_trade_index(size), -1) << size;
    rows.insert(size);
  }
  for (uint64_t i = 0; i < uint64_t(kMarkedTradeSizes); ++i) {
    const int64_t size = marked_trade_size(i);
    ASSERT_EQ(marked_trade_index(size), int64_t(i)) << size;
    ASSERT_EQ(marked_row_index(size), -1) << size;
    trades.insert(size);
  }
  EXPECT_EQ(rows.size(), std::size_t(kMarkedRowSizes));
  EXPECT_EQ(trades.size(), std::size_t(kMarkedTradeSizes));
}

TEST(Marks, SizesOutsideTheSetsAreNoMarks) {
  for (const int64_t size :
       {-1001, 0, 1, 99, 100, 500, 600, 1000, 1100, 2000, 9900, 10000, 10001, 10101}) {
    EXPECT_EQ(marked_row_index(size), -1) << size;
  }
  for (const int64_t size : {-601, 0, 1, 99, 100, 500, 599, 600, 700, 1000, 1001, 1099}) {
    EXPECT_EQ(marked_trade_index(size), -1) << size;
  }
}

// Unmarked, a market never shows a marked size, so a mark seen on screen is always one the
// simulator logged. Marked, the market moves exactly as it would otherwise: only the sizes of
// the marked changes differ.
TEST(Marks, MarksChangeOnlyTheMarkedSizes) {
  Market plain = make_market("AAPL", 18950, 9);
  Market marked = make_market("AAPL", 18950, 9);
  marked.mark_every = 4;
  Rng plain_rng{5}, marked_rng{5};
  int marked_rows = 0;
  for (int i = 0; i < 20000; ++i) {
    step(plain);
    step(marked);
    for (Side side : {Side::Bid, Side::Ask}) {
      const auto a = side_book(plain, side);
      const auto b = side_book(marked, side);
      ASSERT_EQ(a.size(), b.size()) << i;
      for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a[k].market_maker, b[k].market_maker) << i;
        ASSERT_EQ(a[k].price_ticks, b[k].price_ticks) << i;
        ASSERT_EQ(marked_row_index(a[k].size), -1) << i;
        ASSERT_EQ(marked_trade_index(a[k].size), -1) << i;
        if (a[k].size != b[k].size) {
          ASSERT_GE(marked_row_index(b[k].size), 0) << i;
          ++marked_rows;
        }
      }
    }
    const Trade t = make_trade(plain, plain_rng);
    ASSERT_EQ(marked_row_index(t.size), -1) << i;
    ASSERT_EQ(marked_trade_index(t.size), -1) << i;
    (void)make_trade(marked, marked_rng);
  }
  EXPECT_EQ(marked.marks_made, marked.size_changes / 4);
  EXPECT_GT(marked_rows, 0);
}

// The first row that carries a mark reports it; rows that carry it again (a quote moving to
// another position) do not, until the market takes that size for a new mark.
TEST(Marks, EachMarkIsReportedByItsFirstRowOnly) {
  for (const bool shifting : {false, true}) {
    SCOPED_TRACE(shifting ? "shifting" : "stable");
    Market market = make_market("MSFT", 41520, 4);
    market.mark_every = 2;
    DepthStream stream;
    stream.num_rows = 10;
    stream.shifting = shifting;
    std::set<std::pair<int64_t, uint64_t>> reported;  // size and serial
    int again = 0;
    for (int i = 0; i < 50000; ++i) {
      const DepthRow row = next_row(stream, market);
      const int64_t index = marked_row_index(row.size);
      const bool first = first_sight(stream, market, row);
      if (index < 0 || row.operation == kDelete) {
        ASSERT_FALSE(first) << i;
        continue;
      }
      const auto key = std::pair{row.size, market.mark_serials[std::size_t(index)]};
      ASSERT_EQ(first, !reported.contains(key)) << i;
      reported.insert(key);
      again += first ? 0 : 1;
    }
    EXPECT_GT(reported.size(), 500u);
    EXPECT_GT(again, 0) << "no mark was ever sent twice: the case is not covered";
  }
}

}  // namespace
}  // namespace quire::sim
