// The history recorder driven with made-up times: its runs resampled into columns, the
// aggressor side of prints, merged and big prints, the trade delta, gaps, new epochs, and the
// memory bound under a firehose of simulated minutes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quire/book.hpp"
#include "quire/history.hpp"

namespace quire::history {
namespace {

constexpr int64_t kT0 = 1'767'139'200'000;  // a Unix time in ms, a whole second

int64_t key(double price) { return price_key(price); }

// Sizes by price as the tests write them: {{price, size}, ...}.
std::vector<PriceSize> sizes(std::initializer_list<std::pair<double, int64_t>> list) {
  std::vector<PriceSize> out;
  for (const auto& [price, size] : list) out.push_back({key(price), size});
  return out;
}

struct Sample {
  int64_t at;                   // ms after kT0
  std::vector<PriceSize> bids;  // ascending, as sample_book gives them
  std::vector<PriceSize> asks;
};

struct RunsCase {
  const char* name;
  std::vector<Sample> samples;
  int64_t column_ms;
  std::size_t count;
  int64_t now;  // ms after kT0
  // Per column: bids best first, asks best first.
  std::vector<std::vector<PriceSize>> bids;
  std::vector<std::vector<PriceSize>> asks;
};

class Runs : public ::testing::TestWithParam<RunsCase> {};

TEST_P(Runs, ResampleAsTimeWeightedMeans) {
  const RunsCase& c = GetParam();
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  for (const Sample& s : c.samples) recorder.book(kT0 + s.at, BookSample{s.bids, s.asks});
  const std::vector<Column> columns =
      recorder.columns(kT0 + c.column_ms, c.column_ms, c.count, kT0 + c.now);
  ASSERT_EQ(columns.size(), c.count);
  for (std::size_t k = 0; k < c.count; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(columns[k].t, kT0 + static_cast<int64_t>(k + 1) * c.column_ms);
    EXPECT_EQ(columns[k].bids, c.bids[k]);
    EXPECT_EQ(columns[k].asks, c.asks[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    History, Runs,
    ::testing::Values(
        // One size all along: the same in every column, however long it rests.
        RunsCase{"still",
                 {{0, sizes({{10.00, 300}}), sizes({{10.01, 200}})}},
                 1000,
                 3,
                 3000,
                 {sizes({{10.00, 300}}), sizes({{10.00, 300}}), sizes({{10.00, 300}})},
                 {sizes({{10.01, 200}}), sizes({{10.01, 200}}), sizes({{10.01, 200}})}},
        // 100 for 250 ms then 500 for 750 ms: (100 * 250 + 500 * 750) / 1000 = 400.
        RunsCase{"size_changes_within_a_column",
                 {{0, sizes({{10.00, 100}}), {}}, {250, sizes({{10.00, 500}}), {}}},
                 1000,
                 1,
                 1000,
                 {sizes({{10.00, 400}})},
                 {{}}},
        // A price that rests for only part of a column: the mean over that part, not diluted
        // by the time it was absent.
        RunsCase{"price_present_for_part",
                 {{0, sizes({{10.00, 100}}), {}},
                  {600, sizes({{9.99, 700}, {10.00, 100}}), {}},
                  {800, sizes({{10.00, 100}}), {}}},
                 1000,
                 2,
                 2000,
                 {sizes({{10.00, 100}, {9.99, 700}}), sizes({{10.00, 100}})},
                 {{}, {}}},
        // A run across a column boundary counts in both columns.
        RunsCase{"run_across_columns",
                 {{0, {}, sizes({{10.05, 1000}})}, {1500, {}, sizes({{10.05, 3000}})}},
                 1000,
                 2,
                 2000,
                 {{}, {}},
                 {sizes({{10.05, 1000}}), sizes({{10.05, 2000}})}},
        // A price that left the book does not rest on: nothing after it went.
        RunsCase{"price_left",
                 {{0, sizes({{9.98, 50}, {10.00, 100}}), {}}, {1000, sizes({{10.00, 100}}), {}}},
                 1000,
                 2,
                 2000,
                 {sizes({{10.00, 100}, {9.98, 50}}), sizes({{10.00, 100}})},
                 {{}, {}}},
        // Bids best first means descending prices, asks ascending.
        RunsCase{"order_best_first",
                 {{0, sizes({{9.97, 1}, {9.98, 2}, {9.99, 3}}),
                   sizes({{10.01, 4}, {10.02, 5}, {10.03, 6}})}},
                 500,
                 1,
                 500,
                 {sizes({{9.99, 3}, {9.98, 2}, {9.97, 1}})},
                 {sizes({{10.01, 4}, {10.02, 5}, {10.03, 6}})}},
        // Columns after the last sample: what rests now counts up to now, not beyond.
        RunsCase{"open_run_up_to_now",
                 {{0, sizes({{10.00, 100}}), {}}},
                 1000,
                 3,
                 1500,
                 {sizes({{10.00, 100}}), sizes({{10.00, 100}}), {}},
                 {{}, {}, {}}},
        // A mean rounds to the nearest share: (1 * 500 + 2 * 500) / 1000 = 1.5 -> 2.
        RunsCase{"mean_rounds",
                 {{0, sizes({{10.00, 1}}), {}}, {500, sizes({{10.00, 2}}), {}}},
                 1000,
                 1,
                 1000,
                 {sizes({{10.00, 2}})},
                 {{}}},
        // A time before the latest one seen counts as the latest: the wall clock stepped back.
        RunsCase{"clock_steps_back",
                 {{0, sizes({{10.00, 100}}), {}},
                  {500, sizes({{10.00, 300}}), {}},
                  {200, sizes({{10.00, 500}}), {}}},
                 1000,
                 1,
                 1000,
                 {sizes({{10.00, 300}})},
                 {{}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(History, RestingSizesAreSummedOverExchangesAtOnePrice) {
  DepthBook book("AAPL");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<DepthUpdate> rows = {
      {0, "NSDQ", DepthOperation::Insert, Side::Bid, 10.00, 100},
      {1, "ARCA", DepthOperation::Insert, Side::Bid, 10.00, 250},
      {2, "BATS", DepthOperation::Insert, Side::Bid, 9.99, 40},
      {3, "EDGX", DepthOperation::Insert, Side::Bid, nan, 999},  // cannot be placed
      {0, "NSDQ", DepthOperation::Insert, Side::Ask, 10.02, 70},
      {1, "ARCA", DepthOperation::Insert, Side::Ask, 10.01, 30},
  };
  for (const DepthUpdate& row : rows) book.apply(row);
  const BookSample sample = sample_book(book);
  EXPECT_EQ(sample.bids, sizes({{9.99, 40}, {10.00, 350}}));
  EXPECT_EQ(sample.asks, sizes({{10.01, 30}, {10.02, 70}}));
}

TEST(History, AggressorSideIsJudgedAgainstTheBestPrices) {
  struct Case {
    const char* name;
    double price;
    std::optional<double> bid;
    std::optional<double> ask;
    Aggressor want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"at_the_ask", 10.02, 10.00, 10.02, Aggressor::Buy},
      {"above_the_ask", 10.05, 10.00, 10.02, Aggressor::Buy},
      {"at_the_bid", 10.00, 10.00, 10.02, Aggressor::Sell},
      {"below_the_bid", 9.90, 10.00, 10.02, Aggressor::Sell},
      {"between", 10.01, 10.00, 10.02, Aggressor::Between},
      {"no_book", 10.01, std::nullopt, std::nullopt, Aggressor::Between},
      {"only_an_ask_below", 9.00, std::nullopt, 10.02, Aggressor::Between},
      {"only_an_ask_at", 10.02, std::nullopt, 10.02, Aggressor::Buy},
      {"only_a_bid_at", 10.00, 10.00, std::nullopt, Aggressor::Sell},
      {"locked_book", 10.00, 10.00, 10.00, Aggressor::Buy},
      {"crossed_book", 10.01, 10.02, 10.00, Aggressor::Between},
      {"not_finite", nan, 10.00, 10.02, Aggressor::Between},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aggressor_side(c.price, c.bid, c.ask), c.want);
  }
}

struct PrintCase {
  const char* name;
  std::optional<int64_t> fixed;
  // Prints: ms after kT0, price, size, side.
  std::vector<std::tuple<int64_t, double, int64_t, Aggressor>> prints;
  // The trades of the one column [kT0, kT0 + 1000): t after kT0, price, size, side.
  std::vector<std::tuple<int64_t, double, int64_t, Aggressor>> want;
  int64_t want_delta;
  int64_t want_big_print;
};

class Prints : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Prints, MergeSmallOnesAndKeepBigOnes) {
  const PrintCase& c = GetParam();
  Recorder recorder(c.fixed);
  recorder.restart("AAPL", kT0);
  for (const auto& [at, price, size, side] : c.prints) recorder.trade(kT0 + at, price, size, side);
  const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 1, kT0 + 1000);
  ASSERT_EQ(columns.size(), 1u);
  std::vector<std::tuple<int64_t, double, int64_t, Aggressor>> got;
  for (const Column::Trade& t : columns[0].trades) {
    got.emplace_back(t.t - kT0, key_price(t.key), t.size, t.side);
  }
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(columns[0].delta, c.want_delta);
  EXPECT_EQ(columns[0].big_print, c.want_big_print);
}

constexpr Aggressor kBuy = Aggressor::Buy;
constexpr Aggressor kSell = Aggressor::Sell;
constexpr Aggressor kMid = Aggressor::Between;

INSTANTIATE_TEST_SUITE_P(
    History, Prints,
    ::testing::Values(
        PrintCase{"none", std::nullopt, {}, {}, 0, kMinBigPrint},
        // Same price and side: one trade, at the first one's time.
        PrintCase{"small_ones_merge",
                  1000,
                  {{10, 10.00, 100, kBuy}, {20, 10.00, 200, kBuy}, {30, 10.00, 300, kBuy}},
                  {{10, 10.00, 600, kBuy}},
                  600,
                  1000},
        // Another side or another price stays apart.
        PrintCase{"sides_and_prices_apart",
                  1000,
                  {{10, 10.00, 100, kBuy},
                   {20, 10.00, 100, kSell},
                   {30, 10.01, 100, kBuy},
                   {40, 10.00, 100, kMid}},
                  {{10, 10.00, 100, kBuy},
                   {20, 10.00, 100, kSell},
                   {30, 10.01, 100, kBuy},
                   {40, 10.00, 100, kMid}},
                  100,
                  1000},
        // A big print stays one, and small ones beside it merge only with each other.
        PrintCase{"big_ones_stay_one_each",
                  1000,
                  {{10, 10.00, 1000, kSell},
                   {20, 10.00, 100, kSell},
                   {30, 10.00, 5000, kSell},
                   {40, 10.00, 100, kSell}},
                  {{10, 10.00, 1000, kSell}, {20, 10.00, 200, kSell}, {30, 10.00, 5000, kSell}},
                  -6200,
                  1000},
        // Without --big-print: ten times the median print (here 100), so 1000 is big.
        PrintCase{"automatic_threshold",
                  std::nullopt,
                  {{10, 10.00, 100, kBuy},
                   {20, 10.00, 100, kBuy},
                   {30, 10.00, 1000, kBuy},
                   {40, 10.00, 100, kBuy}},
                  {{10, 10.00, 300, kBuy}, {30, 10.00, 1000, kBuy}},
                  1300,
                  1000},
        // Small prints never push the threshold below its floor.
        PrintCase{"automatic_floor",
                  std::nullopt,
                  {{10, 10.00, 1, kBuy}, {20, 10.00, 5, kBuy}, {30, 10.00, 120, kBuy}},
                  {{10, 10.00, 6, kBuy}, {30, 10.00, 120, kBuy}},
                  126,
                  kMinBigPrint},
        // A print at the column's end belongs to the next column.
        PrintCase{"end_is_the_next_column",
                  1000,
                  {{999, 10.00, 100, kBuy}, {1000, 10.00, 100, kBuy}},
                  {{999, 10.00, 100, kBuy}},
                  100,
                  1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The automatic threshold of every column against the median worked out from scratch: sizes
// drawn from a small set (many equal ones) and from a wide one, over more than five minutes so
// that prints leave the window too.
TEST(History, AutomaticThresholdFollowsTheMedianOfTheLastFiveMinutes) {
  for (const int64_t spread : {int64_t{4}, int64_t{5000}}) {
    SCOPED_TRACE(spread);
    Recorder recorder;
    recorder.restart("AAPL", kT0);
    std::vector<std::pair<int64_t, int64_t>> prints;  // t, size
    uint64_t x = 12345;
    for (int64_t t = 0; t < 12 * 60'000; t += 37) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      const int64_t size = 1 + static_cast<int64_t>((x >> 33) % static_cast<uint64_t>(spread)) * 7;
      prints.emplace_back(t, size);
      recorder.trade(kT0 + t, 10.00, size, Aggressor::Buy);
    }
    const std::vector<Column> columns = recorder.columns(kT0 + 10'000, 10'000, 72, kT0 + 720'000);
    ASSERT_EQ(columns.size(), 72u);
    for (const Column& column : columns) {
      std::vector<int64_t> window;
      for (const auto& [t, size] : prints) {
        if (kT0 + t < column.t && kT0 + t >= column.t - kMedianWindowMs) window.push_back(size);
      }
      std::sort(window.begin(), window.end());
      const int64_t median = window[(window.size() - 1) / 2];
      ASSERT_EQ(column.big_print, std::max(kMinBigPrint, median * kBigPrintFactor))
          << "column ending " << column.t - kT0;
    }
  }
}

TEST(History, TradeDeltaCountsFromTheConnectOnAndSaturates) {
  Recorder recorder(1000);
  recorder.restart("AAPL", kT0);
  recorder.trade(kT0 + 100, 10.02, 500, Aggressor::Buy);
  recorder.trade(kT0 + 1100, 10.00, 200, Aggressor::Sell);
  recorder.trade(kT0 + 1200, 10.01, 900, Aggressor::Between);
  recorder.trade(kT0 + 2100, 10.02, 50, Aggressor::Buy);
  // Only the last two columns asked for: the delta still counts the first print.
  const std::vector<Column> columns = recorder.columns(kT0 + 2000, 1000, 2, kT0 + 3000);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].delta, 300);
  EXPECT_EQ(columns[1].delta, 350);

  Recorder extreme(1000);
  extreme.restart("AAPL", kT0);
  const int64_t most = std::numeric_limits<int64_t>::max();
  extreme.trade(kT0 + 10, 10.00, most, Aggressor::Buy);
  extreme.trade(kT0 + 20, 10.00, most, Aggressor::Buy);
  extreme.trade(kT0 + 30, 10.00, std::numeric_limits<int64_t>::min(), Aggressor::Sell);
  const std::vector<Column> saturated = extreme.columns(kT0 + 1000, 1000, 1, kT0 + 1000);
  ASSERT_EQ(saturated.size(), 1u);
  EXPECT_EQ(saturated[0].delta, most);
}

TEST(History, GapsMarkEveryColumnThatWasNotLiveThroughout) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, bool>> changes;  // ms after kT0, live
    std::vector<bool> want;                         // four columns of 1000 ms
  };
  const std::vector<Case> cases = {
      {"always_live", {}, {true, true, true, true}},
      {"one_stretch", {{1500, false}, {2500, true}}, {true, false, false, true}},
      {"from_a_boundary", {{1000, false}, {2000, true}}, {true, false, true, true}},
      {"blink_within_a_millisecond", {{1200, false}, {1200, true}}, {true, false, true, true}},
      {"not_live_to_the_end", {{3100, false}}, {true, true, true, false}},
      {"repeated_state",
       {{500, true}, {1500, false}, {1600, false}, {3000, true}},
       {true, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.restart("AAPL", kT0);
    recorder.book(kT0, BookSample{sizes({{10.00, 100}}), sizes({{10.01, 100}})});
    for (const auto& [at, live] : c.changes) recorder.live(kT0 + at, live);
    const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 4, kT0 + 4000);
    std::vector<bool> got;
    for (const Column& column : columns) got.push_back(column.live);
    EXPECT_EQ(got, c.want);
  }
}

// A ring marks one print of at least its own column's threshold: a trade's largest single print
// says so, never the sum of the small prints merged into it, nor a later column's threshold.
TEST(History, TheLargestPrintOfATradeMeetsItsOwnColumnsThreshold) {
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  // The first column: twenty small prints at one price and side, and one of ten times their
  // median.
  for (int i = 0; i < 20; ++i) recorder.trade(kT0 + 10 + i, 10.00, 100, Aggressor::Buy);
  recorder.trade(kT0 + 500, 10.00, 1000, Aggressor::Buy);
  // Then many large ones lift the threshold far above the first column's.
  for (int i = 0; i < 60; ++i) recorder.trade(kT0 + 1000 + i * 30, 10.01, 5000, Aggressor::Buy);
  const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 3, kT0 + 3000);
  ASSERT_EQ(columns.size(), 3u);
  const Column& first = columns[0];
  EXPECT_EQ(first.big_print, 1000);
  EXPECT_EQ(columns[2].big_print, 50'000);
  ASSERT_EQ(first.trades.size(), 2u);
  const Column::Trade& merged = first.trades[0];
  EXPECT_EQ(merged.size, 2000);
  EXPECT_EQ(merged.largest, 100);
  EXPECT_GE(merged.size, first.big_print) << "the sum alone would ring";
  EXPECT_LT(merged.largest, first.big_print);
  const Column::Trade& big = first.trades[1];
  EXPECT_EQ(big.size, 1000);
  EXPECT_EQ(big.largest, 1000);
  EXPECT_GE(big.largest, first.big_print);
  EXPECT_LT(big.largest, columns[2].big_print) << "against the newest threshold it would not";
}

// The data stopped (a connection ended, another symbol watched): nothing rests after the latest
// sample, and the time from the stop is not live until the data says so again.
TEST(History, AStopEndsTheRestingSizesAndTheLiveData) {
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  recorder.book(kT0, BookSample{sizes({{10.00, 100}}), sizes({{10.01, 200}})});
  recorder.book(kT0 + 1500, BookSample{sizes({{10.00, 100}}), sizes({{10.01, 200}})});
  // Known to have stopped at the last row, 300 ms before the last sample.
  recorder.stop(kT0 + 1200);
  recorder.live(kT0 + 3500, true);
  recorder.book(kT0 + 3500, BookSample{sizes({{10.02, 50}}), sizes({{10.03, 60}})});
  const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 4, kT0 + 4000);
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_TRUE(columns[0].live);
  EXPECT_FALSE(columns[1].live);
  EXPECT_EQ(columns[1].bids, sizes({{10.00, 100}}));  // rested until the sample at 1500
  EXPECT_EQ(columns[1].bid, std::nullopt);
  EXPECT_FALSE(columns[2].live);
  EXPECT_TRUE(columns[2].bids.empty());
  EXPECT_FALSE(columns[3].live) << "live again from within the column";
  EXPECT_EQ(columns[3].bids, sizes({{10.02, 50}}));
  EXPECT_EQ(columns[3].bid, 10.02);
  const std::vector<Column> later = recorder.columns(kT0 + 5000, 1000, 1, kT0 + 5000);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_TRUE(later[0].live);
}

// A code the gateway sent counts only once its window passed: the change is dated back to the
// code, before samples already recorded, but never before the change recorded last.
TEST(History, AChangeOfLivenessMayBeDatedBeforeTheLatestSample) {
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  for (int64_t t = 0; t <= 3000; t += 100) {
    recorder.book(kT0 + t, BookSample{sizes({{10.00, 100}}), {}});
  }
  recorder.live(kT0 + 1200, false);
  recorder.live(kT0 + 2500, true);
  recorder.live(kT0 + 2000, false);  // before the change recorded last: taken as its time
  recorder.book(kT0 + 4000, BookSample{sizes({{10.00, 100}}), {}});
  const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 4, kT0 + 4000);
  std::vector<bool> live;
  for (const Column& c : columns) live.push_back(c.live);
  EXPECT_EQ(live, (std::vector<bool>{true, false, false, false}));
}

TEST(History, BestPricesAreThoseAtEachColumnsEnd) {
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  recorder.book(kT0, BookSample{sizes({{10.00, 100}}), sizes({{10.02, 100}})});
  recorder.book(kT0 + 600, BookSample{sizes({{10.00, 100}, {10.01, 50}}), sizes({{10.02, 100}})});
  recorder.book(kT0 + 1500, BookSample{{}, sizes({{10.02, 100}})});
  const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 2, kT0 + 2000);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].bid, 10.01);
  EXPECT_EQ(columns[0].ask, 10.02);
  EXPECT_EQ(columns[1].bid, std::nullopt);
  EXPECT_EQ(columns[1].ask, 10.02);
}

TEST(History, RestartStartsAnEmptyHistoryOfANewEpoch) {
  Recorder recorder(500);
  EXPECT_EQ(recorder.complete_from(), std::nullopt);
  recorder.book(kT0, BookSample{sizes({{10.00, 100}}), {}});  // before any connect: ignored
  recorder.restart("AAPL", kT0);
  const uint64_t first = recorder.epoch();
  EXPECT_NE(first, 0u);
  recorder.book(kT0, BookSample{sizes({{10.00, 100}}), {}});
  recorder.trade(kT0 + 10, 10.00, 300, Aggressor::Sell);
  recorder.restart("MSFT", kT0 + 5000);
  EXPECT_NE(recorder.epoch(), first);
  EXPECT_NE(recorder.epoch(), 0u);
  EXPECT_EQ(recorder.symbol(), "MSFT");
  EXPECT_EQ(recorder.complete_from(), kT0 + 5000);
  EXPECT_EQ(recorder.big_print_now(), 500);  // the fixed threshold outlives the restart
  const std::vector<Column> columns = recorder.columns(kT0 + 6000, 1000, 1, kT0 + 6000);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].epoch, recorder.epoch());
  EXPECT_TRUE(columns[0].bids.empty());
  EXPECT_TRUE(columns[0].trades.empty());
  EXPECT_EQ(columns[0].delta, 0);
}

// A book of `levels` prices a side whose every size changes on every beat, and `prints` prints
// a beat: far more than the busy feed makes. Simulated time only.
void firehose(Recorder& recorder, int64_t from, int64_t minutes, int levels, int prints) {
  BookSample sample;
  const int64_t beats = minutes * 600;
  for (int64_t beat = 0; beat < beats; ++beat) {
    const int64_t now = from + beat * 100;
    sample.bids.clear();
    sample.asks.clear();
    for (int i = 0; i < levels; ++i) {
      sample.bids.push_back({key(100.00) - (levels - i) * 100, 100 + (beat + i) % 97});
      sample.asks.push_back({key(100.01) + i * 100, 100 + (beat * 7 + i) % 89});
    }
    recorder.book(now, sample);
    for (int p = 0; p < prints; ++p) {
      recorder.trade(now + p, 100.01, 100 + p, p % 2 ? Aggressor::Buy : Aggressor::Sell);
    }
  }
}

TEST(History, AFirehoseStaysWithinTheMemoryBound) {
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  firehose(recorder, kT0, 20, 50, 10);  // 20 minutes: 1.2 M runs, 120 k prints
  EXPECT_LE(recorder.bytes(), kMaxStoredBytes);
  EXPECT_GT(recorder.bytes(), kMaxStoredBytes * 9 / 10);  // the bound, not the feed, stopped it
  // What was dropped is the oldest: the history is whole from a later time on, up to now.
  const int64_t end = kT0 + 20 * 60'000;
  ASSERT_TRUE(recorder.complete_from());
  EXPECT_GT(*recorder.complete_from(), kT0);
  EXPECT_LT(*recorder.complete_from(), end - 60'000);
  const std::vector<Column> last = recorder.columns(end, 1000, 1, end);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].bids.size(), 50u);
  EXPECT_EQ(last[0].asks.size(), 50u);
  // Ten small prints a beat at one price, alternating sides: one merged trade a side.
  EXPECT_EQ(last[0].trades.size(), 2u);
}

TEST(History, OldRecordsGoBeyondTheLongestSpan) {
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  firehose(recorder, kT0, 70, 5, 1);  // a slow book: time, not memory, bounds it
  const int64_t end = kT0 + 70 * 60'000;
  EXPECT_LT(recorder.bytes(), kMaxStoredBytes / 2);
  ASSERT_TRUE(recorder.complete_from());
  EXPECT_GE(*recorder.complete_from(), end - kLongestSpanMs - 100);
  EXPECT_LE(*recorder.complete_from(), end - kLongestSpanMs + 100);
  // The trade delta still counts the dropped prints: one sell of 100 a beat since the connect.
  const std::vector<Column> last = recorder.columns(end, 1000, 1, end);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].delta, 0 - 100LL * 70 * 600);
}

}  // namespace
}  // namespace quire::history
