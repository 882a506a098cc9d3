// The recorder's history as records for a store: what each take hands out, open runs across
// takes, and a history restored from what was taken, alone and beside what is recorded live.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "quire/book.hpp"
#include "quire/history.hpp"

namespace quire::history {
namespace {

constexpr int64_t kT0 = 1'767'139'200'000;  // a Unix time in ms, a whole second
constexpr int64_t kDay = 86'400'000;

int64_t key(double price) { return price_key(price); }

BookSample book(std::vector<std::pair<double, int64_t>> bids,
                std::vector<std::pair<double, int64_t>> asks) {
  BookSample sample;
  for (const auto& [price, size] : bids) sample.bids.push_back({key(price), size});
  for (const auto& [price, size] : asks) sample.asks.push_back({key(price), size});
  return sample;
}

RunRecord bid_run(double price, int64_t size, int64_t from, int64_t to) {
  return {Side::Bid, key(price), size, kT0 + from, kT0 + to};
}
RunRecord ask_run(double price, int64_t size, int64_t from, int64_t to) {
  return {Side::Ask, key(price), size, kT0 + from, kT0 + to};
}

// What a store keeps of the takes: one run per (side, key, from_ms), the later one winning, and
// every other record once.
struct Store {
  std::map<std::tuple<Side, int64_t, int64_t>, RunRecord> runs;
  Records rest;

  void write(const Records& taken) {
    for (const RunRecord& r : taken.runs) runs[{r.side, r.key, r.from_ms}] = r;
    rest.prints.insert(rest.prints.end(), taken.prints.begin(), taken.prints.end());
    rest.quotes.insert(rest.quotes.end(), taken.quotes.begin(), taken.quotes.end());
    rest.health.insert(rest.health.end(), taken.health.begin(), taken.health.end());
  }
  Records read() const {
    Records out = rest;
    for (const auto& [k, r] : runs) out.runs.push_back(r);
    std::sort(out.runs.begin(), out.runs.end(),
              [](const RunRecord& a, const RunRecord& b) { return a.from_ms < b.from_ms; });
    return out;
  }
};

TEST(HistoryRecords, ATakeHandsOutWhatWasRecordedSinceTheLastOne) {
  Recorder recorder(1000);
  recorder.restart("AAPL", kT0);
  recorder.book(kT0, book({{10.00, 100}}, {{10.01, 200}}));
  recorder.book(kT0 + 300, book({{10.00, 150}}, {{10.01, 200}}));
  recorder.trade(kT0 + 400, 10.01, 50, Aggressor::Buy);
  recorder.live(kT0 + 500, false);
  recorder.live(kT0 + 600, true);

  const Records first = recorder.take_unwritten(kT0 + 700);
  // Runs by their start; open ones end at the take.
  EXPECT_EQ(first.runs,
            (std::vector<RunRecord>{bid_run(10.00, 100, 0, 300), ask_run(10.01, 200, 0, 700),
                                    bid_run(10.00, 150, 300, 700)}));
  EXPECT_EQ(first.prints, (std::vector<PrintRecord>{{kT0 + 400, key(10.01), 50, Aggressor::Buy}}));
  EXPECT_EQ(first.quotes, (std::vector<QuoteRecord>{{kT0, key(10.00), key(10.01)}}));
  EXPECT_EQ(first.health, (std::vector<HealthRecord>{{kT0 + 500, false}, {kT0 + 600, true}}));

  // Nothing new: only the open runs again, longer.
  const Records idle = recorder.take_unwritten(kT0 + 900);
  EXPECT_EQ(idle.runs,
            (std::vector<RunRecord>{ask_run(10.01, 200, 0, 900), bid_run(10.00, 150, 300, 900)}));
  EXPECT_TRUE(idle.prints.empty());
  EXPECT_TRUE(idle.quotes.empty());
  EXPECT_TRUE(idle.health.empty());

  // An open run that closed since is handed out with its real end, once.
  recorder.book(kT0 + 1000, book({}, {{10.01, 200}}));
  const Records closed = recorder.take_unwritten(kT0 + 1100);
  EXPECT_EQ(closed.runs,
            (std::vector<RunRecord>{ask_run(10.01, 200, 0, 1100), bid_run(10.00, 150, 300, 1000)}));
  EXPECT_EQ(closed.quotes, (std::vector<QuoteRecord>{{kT0 + 1000, std::nullopt, key(10.01)}}));
  EXPECT_EQ(recorder.take_unwritten(kT0 + 1200).runs,
            (std::vector<RunRecord>{ask_run(10.01, 200, 0, 1200)}));
}

TEST(HistoryRecords, EdgesOfATake) {
  Recorder never;
  EXPECT_TRUE(never.take_unwritten(kT0).empty()) << "before any restart";

  Recorder recorder;
  recorder.restart("AAPL", kT0);
  recorder.book(kT0 + 100, book({{10.00, 100}}, {}));
  // A run opened at the take's own time has lasted nothing yet; a take dated before the latest
  // time seen counts as that time.
  EXPECT_TRUE(recorder.take_unwritten(kT0 + 100).runs.empty());
  EXPECT_EQ(recorder.take_unwritten(kT0 + 50).runs, std::vector<RunRecord>{});
  EXPECT_EQ(recorder.take_unwritten(kT0 + 150).runs,
            (std::vector<RunRecord>{bid_run(10.00, 100, 100, 150)}));

  // Two quotes within one millisecond: the later one held. One already handed out stays, and
  // the later one follows it.
  recorder.book(kT0 + 200, book({{10.00, 100}}, {{10.02, 10}}));
  recorder.book(kT0 + 200, book({{10.00, 100}}, {{10.03, 10}}));
  EXPECT_EQ(recorder.take_unwritten(kT0 + 200).quotes,
            (std::vector<QuoteRecord>{{kT0 + 200, key(10.00), key(10.03)}}));
  recorder.book(kT0 + 200, book({{10.00, 100}}, {{10.04, 10}}));
  EXPECT_EQ(recorder.take_unwritten(kT0 + 200).quotes,
            (std::vector<QuoteRecord>{{kT0 + 200, key(10.00), key(10.04)}}));
  const std::vector<Column> column = recorder.columns(kT0 + 300, 100, 1, kT0 + 300);
  ASSERT_EQ(column.size(), 1u);
  EXPECT_EQ(column[0].ask, 10.04);

  // Records the bound let go of before a take are not handed out.
  Recorder small;
  small.restart("AAPL", kT0);
  for (int i = 0; i < 100; ++i) small.trade(kT0 + i, 10.00, 1, Aggressor::Buy);
  small.limit_bytes(small.bytes() / 4);
  const Records left = small.take_unwritten(kT0 + 100);
  ASSERT_FALSE(left.prints.empty());
  EXPECT_LT(left.prints.size(), 30u);
  EXPECT_EQ(left.prints.back().t_ms, kT0 + 99);
}

// Recorded, taken now and then, and restored into a history that starts later: the restored
// minutes look as they did, and the time between is a gap.
TEST(HistoryRecords, ARestoredHistoryShowsWhatWasTakenWithAGapAfterIt) {
  Recorder original;
  original.restart("AAPL", kT0);
  Store store;
  for (int64_t t = 0; t < 60'000; t += 100) {
    const int64_t size = 100 + (t / 700) % 5 * 10;
    original.book(kT0 + t, book({{9.99, 300}, {10.00, size}}, {{10.01, 400 - size}}));
    if (t % 300 == 0) original.trade(kT0 + t + 1, 10.01, 10 + t % 7, Aggressor::Buy);
    if (t % 1900 == 0) original.trade(kT0 + t + 2, 10.00, 2000, Aggressor::Sell);
    if (t == 20'000) original.live(kT0 + t, false);
    if (t == 21'500) original.live(kT0 + t, true);
    if (t % 1000 == 0) store.write(original.take_unwritten(kT0 + t));
  }
  const int64_t last_take = 59'000;

  Recorder restored;
  restored.restart("AAPL", kT0 + 90'000);
  const uint64_t epoch = restored.epoch();
  restored.restore(store.read());
  EXPECT_NE(restored.epoch(), epoch);
  EXPECT_EQ(restored.complete_from(), kT0);
  EXPECT_TRUE(restored.take_unwritten(kT0 + 90'000).empty()) << "restored is never handed out";

  const std::vector<Column> want = original.columns(kT0 + 500, 500, last_take / 500, kT0 + 60'000);
  const std::vector<Column> got = restored.columns(kT0 + 500, 500, last_take / 500, kT0 + 90'000);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    Column same = want[k];
    same.epoch = got[k].epoch;  // another history: the picture is the same
    EXPECT_TRUE(got[k].same_picture(same));
    EXPECT_EQ(got[k].trades, want[k].trades);
  }
  // From the last take to the history's own start nothing is known.
  const std::vector<Column> after = restored.columns(kT0 + 60'000, 1000, 31, kT0 + 90'000);
  for (const Column& c : after) {
    SCOPED_TRACE(c.t - kT0);
    EXPECT_FALSE(c.live);
    EXPECT_TRUE(c.bids.empty());
    EXPECT_EQ(c.bid, std::nullopt);
  }
  // Live again from the history's own start, and the delta goes on from the restored prints.
  restored.book(kT0 + 90'000, book({{10.00, 100}}, {{10.01, 100}}));
  restored.trade(kT0 + 90'100, 10.01, 5, Aggressor::Buy);
  const std::vector<Column> now = restored.columns(kT0 + 91'000, 1000, 1, kT0 + 91'000);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_TRUE(now[0].live);
  EXPECT_EQ(now[0].delta, want.back().delta + 5);
  const Records live = restored.take_unwritten(kT0 + 91'000);
  EXPECT_EQ(live.prints, (std::vector<PrintRecord>{{kT0 + 90'100, key(10.01), 5, Aggressor::Buy}}));
}

TEST(HistoryRecords, ARestoreTakesOnlyWhatEndsBeforeTheHistorysOwnRecords) {
  Records stored;
  stored.runs = {bid_run(10.00, 100, 0, 5000), bid_run(9.99, 50, 4000, 9000)};
  stored.prints = {{kT0 + 1000, key(10.00), 10, Aggressor::Sell},
                   {kT0 + 6000, key(10.00), 20, Aggressor::Sell}};
  stored.quotes = {{kT0, key(10.00), std::nullopt}, {kT0 + 6000, key(9.99), std::nullopt}};

  Recorder recorder;
  recorder.restart("AAPL", kT0 + 5000);
  recorder.book(kT0 + 5000, book({{9.98, 70}}, {}));
  recorder.restore(stored);
  ASSERT_EQ(recorder.complete_from(), kT0);
  const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 7, kT0 + 7000);
  ASSERT_EQ(columns.size(), 7u);
  // Up to the history's start what was stored; the run that went on past it is cut there, and
  // the print and quote after it are the history's own business.
  EXPECT_EQ(columns[4].bids, (std::vector<PriceSize>{{key(10.00), 100}, {key(9.99), 50}}));
  EXPECT_EQ(columns[5].bids, (std::vector<PriceSize>{{key(9.98), 70}}));
  EXPECT_EQ(columns[6].delta, -10);
  EXPECT_EQ(columns[4].bid, 10.00);
  EXPECT_EQ(columns[5].bid, 9.98);
  // Contiguous: no gap between what was stored and the history's own records.
  for (const Column& c : columns) EXPECT_TRUE(c.live) << c.t - kT0;

  // The same records again add nothing, and the history is the same one.
  const uint64_t epoch = recorder.epoch();
  recorder.restore(stored);
  EXPECT_EQ(recorder.epoch(), epoch);
  const std::vector<Column> again = recorder.columns(kT0 + 1000, 1000, 7, kT0 + 7000);
  for (std::size_t k = 0; k < again.size(); ++k) EXPECT_TRUE(again[k].same_picture(columns[k]));
}

TEST(HistoryRecords, ARestoreOfRecordsBeyondTheLongestSpanChangesNothing) {
  Records stored;
  stored.runs = {bid_run(10.00, 100, -3 * kDay, -3 * kDay + 5000)};
  stored.prints = {{kT0 - 3 * kDay, key(10.00), 10, Aggressor::Sell}};
  stored.health = {{kT0 - 3 * kDay, false}};
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  const uint64_t epoch = recorder.epoch();
  recorder.restore(stored);
  EXPECT_EQ(recorder.epoch(), epoch);
  EXPECT_EQ(recorder.complete_from(), kT0);
  recorder.book(kT0 + 100, book({{10.00, 1}}, {}));
  const std::vector<Column> columns = recorder.columns(kT0 + 1000, 1000, 1, kT0 + 1000);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].delta, 0);
  EXPECT_TRUE(columns[0].live);

  // Part of it within the span: only that part, from the span's start.
  Records late;
  late.runs = {bid_run(10.00, 100, -kLongestSpanMs - 60'000, -kLongestSpanMs + 60'000)};
  Recorder second;
  second.restart("AAPL", kT0);
  second.restore(late);
  EXPECT_EQ(second.complete_from(), kT0 - kLongestSpanMs);
  const std::vector<Column> old = second.columns(kT0 - kLongestSpanMs + 60'000, 60'000, 1, kT0);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].bids, (std::vector<PriceSize>{{key(10.00), 100}}));
}

TEST(HistoryRecords, AHistoryThatLetGoOfOldRecordsTakesNoRestore) {
  Recorder recorder;
  recorder.restart("AAPL", kT0);
  for (int i = 0; i < 100; ++i) recorder.trade(kT0 + i, 10.00, 1, Aggressor::Buy);
  recorder.limit_bytes(recorder.bytes() / 2);
  const std::optional<int64_t> whole_from = recorder.complete_from();
  ASSERT_GT(*whole_from, kT0);
  Records stored;
  stored.prints = {{kT0 - 1000, key(10.00), 10, Aggressor::Sell}};
  const uint64_t epoch = recorder.epoch();
  recorder.restore(stored);
  EXPECT_EQ(recorder.epoch(), epoch);
  EXPECT_EQ(recorder.complete_from(), whole_from);
}

// Quire may run for weeks: times far past the first ones stay exact.
TEST(HistoryRecords, TimesWeeksApartStayExact) {
  Recorder recorder(1000);
  recorder.restart("AAPL", kT0);
  recorder.book(kT0, book({{10.00, 100}}, {{10.01, 100}}));
  (void)recorder.take_unwritten(kT0 + 1000);
  for (const int64_t day : {int64_t{20}, int64_t{30}, int64_t{60}, int64_t{400}}) {
    SCOPED_TRACE(day);
    const int64_t t = kT0 + day * kDay;
    recorder.book(t, book({{10.00 + day, 100}}, {{10.01 + day, 100}}));
    recorder.trade(t + 500, 10.01 + day, 7, Aggressor::Buy);
    recorder.live(t + 600, false);
    recorder.live(t + 700, true);
    const Records taken = recorder.take_unwritten(t + 1000);
    ASSERT_EQ(taken.prints.size(), 1u);
    EXPECT_EQ(taken.prints[0].t_ms, t + 500);
    EXPECT_EQ(taken.health, (std::vector<HealthRecord>{{t + 600, false}, {t + 700, true}}));
    ASSERT_FALSE(taken.quotes.empty());
    EXPECT_EQ(taken.quotes.back().t_ms, t);
    const std::vector<Column> columns = recorder.columns(t + 1000, 1000, 1, t + 1000);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].bids, (std::vector<PriceSize>{{key(10.00 + day), 100}}));
    ASSERT_EQ(columns[0].trades.size(), 1u);
    EXPECT_EQ(columns[0].trades[0].t, t + 500);
    EXPECT_FALSE(columns[0].live);
    ASSERT_TRUE(recorder.complete_from());
    EXPECT_GE(*recorder.complete_from(), t - kLongestSpanMs);
    EXPECT_LE(*recorder.complete_from(), t + 1000 - kLongestSpanMs);
  }
}

}  // namespace
}  // namespace quire::history
