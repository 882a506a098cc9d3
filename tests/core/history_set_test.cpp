// One history per symbol: a switch away and back, and one memory bound for all of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quire/book.hpp"
#include "quire/history_set.hpp"

namespace quire::history {
namespace {

constexpr int64_t kT0 = 1'767'139'200'000;  // a Unix time in ms, a whole second

BookSample book_at(double bid, int64_t size) {
  return BookSample{{{price_key(bid), size}}, {{price_key(bid + 0.01), size}}};
}

// A beat's sample for `ms` from `from` on, each beat another size so that every beat closes a
// run a side.
void feed(Recorder& recorder, int64_t from, int64_t ms, double bid) {
  for (int64_t t = 0; t < ms; t += 100) recorder.book(from + t, book_at(bid, 100 + t / 100 % 50));
}

TEST(Histories, ASymbolWatchedAgainShowsItsEarlierMinutesWithAGapForTheTimeAway) {
  Histories histories;
  EXPECT_EQ(histories.current(), nullptr);
  Recorder& aapl = histories.watch("AAPL", kT0);
  aapl.live(kT0, true);
  feed(aapl, kT0, 10'000, 190.00);
  const uint64_t aapl_epoch = aapl.epoch();

  Recorder& msft = histories.watch("MSFT", kT0 + 10'000);
  EXPECT_NE(msft.epoch(), aapl_epoch);
  msft.live(kT0 + 10'000, true);
  feed(msft, kT0 + 10'000, 10'000, 410.00);

  Recorder& again = histories.watch("AAPL", kT0 + 20'000);
  EXPECT_EQ(&again, &aapl);
  EXPECT_EQ(again.epoch(), aapl_epoch) << "the same history";
  EXPECT_EQ(histories.current(), &aapl);
  EXPECT_EQ(histories.size(), 2u);
  // Its first row comes a second after the switch.
  again.live(kT0 + 21'000, true);
  feed(again, kT0 + 21'000, 4000, 190.50);

  const std::vector<Column> columns = again.columns(kT0 + 1000, 1000, 25, kT0 + 25'000);
  ASSERT_EQ(columns.size(), 25u);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    SCOPED_TRACE(k);
    const Column& c = columns[k];
    if (k < 10) {
      EXPECT_TRUE(c.live);
      EXPECT_EQ(c.bid, 190.00);
      ASSERT_EQ(c.bids.size(), 1u);
    } else if (k < 21) {
      // Away, and the second before the first row: nothing of MSFT, nothing resting.
      EXPECT_FALSE(c.live);
      EXPECT_TRUE(c.bids.empty());
      EXPECT_EQ(c.bid, std::nullopt);
    } else {
      EXPECT_TRUE(c.live);
      EXPECT_EQ(c.bid, 190.50);
    }
  }
  ASSERT_NE(histories.find("MSFT"), nullptr);
  EXPECT_EQ(histories.find("IBM"), nullptr);
  std::vector<std::string> order;
  for (Recorder& r : histories) order.push_back(r.symbol());
  EXPECT_EQ(order, (std::vector<std::string>{"MSFT", "AAPL"}));
  // The symbol left behind still hands out its last records, its stop among them.
  const Records msft_left = histories.find("MSFT")->take_unwritten(kT0 + 25'000);
  ASSERT_FALSE(msft_left.health.empty());
  EXPECT_EQ(msft_left.health.back(), (HealthRecord{kT0 + 20'000, false}));

  // Watching the symbol watched now changes nothing.
  EXPECT_EQ(&histories.watch("AAPL", kT0 + 25'000), &aapl);
  const std::vector<Column> still = aapl.columns(kT0 + 26'000, 1000, 1, kT0 + 26'000);
  ASSERT_EQ(still.size(), 1u);
  EXPECT_TRUE(still[0].live);
  EXPECT_EQ(still[0].bid, 190.50);
}

TEST(Histories, AFreshSymbolIsNotLiveUntilItsDataSaysSo) {
  Histories histories;
  Recorder& aapl = histories.watch("AAPL", kT0);
  aapl.live(kT0 + 1500, true);
  const std::vector<Column> columns = aapl.columns(kT0 + 1000, 1000, 3, kT0 + 3000);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_FALSE(columns[0].live);
  EXPECT_FALSE(columns[1].live);
  EXPECT_TRUE(columns[2].live);
}

// The bound takes from the least recently watched symbol first, and from the one watched now
// last. The app bounds after each batch it records; here after each stretch fed.
TEST(Histories, TheSharedBoundEvictsTheLeastRecentlyWatchedFirst) {
  // What a minute of this feed takes, measured on a recorder of its own.
  Recorder probe;
  probe.restart("PROBE", kT0);
  feed(probe, kT0, 60'000, 10.00);
  const std::size_t minute = probe.bytes();

  Histories histories(std::nullopt, minute * 5 / 2);
  feed(histories.watch("AAPL", kT0), kT0, 60'000, 190.00);
  histories.bound();  // as after each batch recorded
  feed(histories.watch("MSFT", kT0 + 60'000), kT0 + 60'000, 60'000, 410.00);
  histories.bound();  // as after each batch recorded
  // AAPL, watched least recently, gives up its oldest records for IBM.
  feed(histories.watch("IBM", kT0 + 120'000), kT0 + 120'000, 45'000, 150.00);
  histories.bound();  // as after each batch recorded
  EXPECT_LE(histories.bytes(), minute * 5 / 2);
  ASSERT_NE(histories.find("AAPL"), nullptr);
  EXPECT_GT(*histories.find("AAPL")->complete_from(), kT0);
  EXPECT_EQ(*histories.find("MSFT")->complete_from(), kT0 + 60'000);
  EXPECT_EQ(*histories.find("IBM")->complete_from(), kT0 + 120'000);

  // More of IBM than AAPL has left: AAPL goes whole, then MSFT gives up what is still missing.
  feed(*histories.current(), kT0 + 165'000, 60'000, 150.00);
  histories.bound();  // as after each batch recorded
  EXPECT_LE(histories.bytes(), minute * 5 / 2);
  EXPECT_EQ(histories.find("AAPL"), nullptr);
  ASSERT_NE(histories.find("MSFT"), nullptr);
  EXPECT_GE(histories.find("MSFT")->bytes(), minute * 6 / 10);
  EXPECT_LT(histories.find("MSFT")->bytes(), minute * 9 / 10);
  EXPECT_EQ(*histories.find("IBM")->complete_from(), kT0 + 120'000);

  // Back to MSFT: now IBM is the least recently watched.
  Recorder& msft = histories.watch("MSFT", kT0 + 225'000);
  const int64_t msft_from = *msft.complete_from();
  feed(msft, kT0 + 225'000, 40'000, 410.00);
  histories.bound();  // as after each batch recorded
  EXPECT_LE(histories.bytes(), minute * 5 / 2);
  ASSERT_NE(histories.find("IBM"), nullptr);
  EXPECT_GT(*histories.find("IBM")->complete_from(), kT0 + 120'000);
  EXPECT_EQ(*msft.complete_from(), msft_from);

  // Alone over the bound, the symbol watched now gives up its own oldest.
  feed(msft, kT0 + 265'000, 120'000, 410.00);
  histories.bound();  // as after each batch recorded
  EXPECT_LE(histories.bytes(), minute * 5 / 2);
  EXPECT_EQ(histories.size(), 1u);
  EXPECT_GT(*msft.complete_from(), msft_from);
}

// A restore grows a history behind the set's back; the next bound() keeps the total.
TEST(Histories, ABoundAfterARestoreKeepsTheTotal) {
  Recorder probe;
  probe.restart("PROBE", kT0);
  feed(probe, kT0, 60'000, 10.00);
  const Records minute_of_records = probe.take_unwritten(kT0 + 60'000);
  const std::size_t minute = probe.bytes();

  Histories histories(std::nullopt, minute * 3 / 2);
  feed(histories.watch("AAPL", kT0 + 120'000), kT0 + 120'000, 60'000, 190.00);
  Recorder& msft = histories.watch("MSFT", kT0 + 180'000);
  msft.restore(minute_of_records);
  EXPECT_GT(histories.bytes(), minute * 3 / 2);
  histories.bound();
  EXPECT_LE(histories.bytes(), minute * 3 / 2);
  EXPECT_EQ(*msft.complete_from(), kT0) << "the symbol watched now keeps what it restored";
}

}  // namespace
}  // namespace quire::history
