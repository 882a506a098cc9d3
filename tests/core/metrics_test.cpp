// The statistics tracker: single-frame figures, the rolling windows, the best-bid moves, and a
// long random sequence checked against a plain deque-based reference.

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.hpp"
#include "quire/metrics.hpp"

namespace quire {
namespace {

// Drives MetricsTracker with bid levels, ask levels and an optional best bid, and checks the
// snapshot each update returns. The tracker carries its pressure window, tick window, running
// delta and last bid from one frame to the next, so each test builds its own and the order of
// frames matters. Tables cover single frames and best-bid sequences, and plain tests cover
// accumulation and the z-score window. A seeded random run then compares the tracker with
// Reference, a second implementation that recomputes its window figures from scratch. The closing
// tests count allocations during updates. Inputs made here differ just in their total sizes.
std::vector<AggregatedLevel> levels(std::initializer_list<int64_t> totals) {
  std::vector<AggregatedLevel> out;
  for (int64_t t : totals) out.push_back(AggregatedLevel{1.0, t, {}});
  return out;
}

// One frame and what a fresh tracker makes of it. With no earlier frames the running delta is the
// frame's own share, (bids - asks) / (bids + asks).
struct FrameCase {
  const char* name;
  std::vector<AggregatedLevel> bids;
  std::vector<AggregatedLevel> asks;
  double pressure;
  double delta;
};

class OneFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(OneFrame, PressureAndDelta) {
  const FrameCase& c = GetParam();
  MetricsTracker tracker;
  // Passing no best bid keeps price moves out of the frame, which is why both tick counts must be
  // 0 below.
  const MetricsSnapshot s = tracker.update(c.bids, c.asks, std::nullopt);
  EXPECT_DOUBLE_EQ(s.pressure, c.pressure);
  EXPECT_DOUBLE_EQ(s.cumulative_delta, c.delta);
  EXPECT_DOUBLE_EQ(tracker.cumulative_delta, c.delta);
  // One pressure is too few for a z-score, and the result must then be absent, not 0.
  EXPECT_FALSE(s.pressure_z);
  EXPECT_EQ(s.upticks, 0u);
  EXPECT_EQ(s.downticks, 0u);
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Bids of 100 + 500 against 400 give 600 / 400 = 1.5 and 200 / 1000 = 0.2. An ask total of zero or
// less gives pressure 1.0 without dividing, yet the delta keeps the sign: 100 against -50 is 150 /
// 50 = 3.0. If the two totals sum to zero or less, the delta does not change.
INSTANTIATE_TEST_SUITE_P(
    Metrics, OneFrame,
    ::testing::Values(
        FrameCase{"bid_600_ask_400", levels({100, 500}), levels({400}), 1.5, 0.2},
        FrameCase{"no_asks_positive_bids", levels({300}), {}, 1.0, 1.0},
        FrameCase{"asks_total_zero", levels({300}), levels({0, 0}), 1.0, 1.0},
        FrameCase{"both_empty", {}, {}, 1.0, 0.0},
        FrameCase{"no_bids", {}, levels({250}), 0.0, -1.0},
        FrameCase{"negative_ask_total_counts_as_none", levels({100}), levels({-50}), 1.0, 3.0},
        FrameCase{"both_negative_no_delta", levels({-5}), levels({-5}), 1.0, 0.0},
        FrameCase{"saturated_totals_stay_finite", levels({kMax, kMax}), levels({kMax}), 1.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Metrics, DeltaAccumulatesAcrossFrames) {
  MetricsTracker tracker;
  tracker.update(levels({600}), levels({400}), std::nullopt);
  // Totals summing to 0 add nothing, so the result is 0.2 from the first frame plus 1.0 from the
  // last.
  tracker.update(levels({0}), levels({0}), std::nullopt);
  const auto s = tracker.update(levels({300}), {}, std::nullopt);
  EXPECT_DOUBLE_EQ(s.cumulative_delta, 1.2);
}

TEST(Metrics, ZScoreNeedsFiveFrames) {
  MetricsTracker tracker;
  const int64_t bids[] = {100, 200, 300, 400, 500, 600};
  for (int i = 0; i < 6; ++i) {
    // With asks fixed at 100 the pressures are 1, 2, 3 and so on. The index starts at 0, so i >= 4
    // means the fifth frame onwards.
    const auto s = tracker.update(levels({bids[i]}), levels({100}), std::nullopt);
    EXPECT_EQ(s.pressure_z.has_value(), i >= 4) << "frame " << i + 1;
  }
  // Fifth frame: window {1,2,3,4,5}, mean 3, population deviation sqrt(2).
  MetricsTracker fresh;
  std::optional<double> z;
  for (int i = 0; i < 5; ++i)
    z = fresh.update(levels({bids[i]}), levels({100}), std::nullopt).pressure_z;
  ASSERT_TRUE(z);
  // The newest pressure is part of its own window: (5 - 3) / sqrt(2).
  EXPECT_DOUBLE_EQ(*z, 2.0 / std::sqrt(2.0));
}

TEST(Metrics, FlatWindowGivesZeroNotNull) {
  MetricsTracker tracker;
  MetricsSnapshot s;
  // Each pressure is 1.5, so the deviation is 0 and the score is defined as 0 instead of being
  // divided.
  for (int i = 0; i < 7; ++i) s = tracker.update(levels({300}), levels({200}), std::nullopt);
  ASSERT_TRUE(s.pressure_z);
  EXPECT_EQ(*s.pressure_z, 0.0);
}

TEST(Metrics, WindowKeepsLastTwenty) {
  MetricsTracker tracker;
  MetricsSnapshot s;
  for (int i = 1; i <= 25; ++i) s = tracker.update(levels({i}), levels({1}), std::nullopt);
  ASSERT_EQ(tracker.pressure_history.size(), 20u);
  // One slot more than the twenty kept leaves room to add the newest value before dropping the
  // oldest, the order Reference uses.
  EXPECT_EQ(tracker.pressure_history.capacity(), 21u);
  // Index 0 is the oldest entry: of the pressures 1 to 25, the first five have been dropped.
  EXPECT_EQ(tracker.pressure_history[0], 6.0);
  EXPECT_EQ(tracker.pressure_history[19], 25.0);
  // Over 6..25: mean 15.5, population variance (20^2 - 1) / 12.
  ASSERT_TRUE(s.pressure_z);
  EXPECT_DOUBLE_EQ(*s.pressure_z, (25.0 - 15.5) / std::sqrt(399.0 / 12.0));
}

// Each bid is one frame, and nullopt is a frame without a best bid. The counts cover the latest
// twenty moves, not the whole sequence.
struct TickCase {
  const char* name;
  std::vector<std::optional<double>> bids;
  uint32_t up;
  uint32_t down;
  std::optional<double> last_bid;
};

class Ticks : public ::testing::TestWithParam<TickCase> {};

TEST_P(Ticks, CountsBestBidMoves) {
  const TickCase& c = GetParam();
  MetricsTracker tracker;
  MetricsSnapshot s;
  for (const auto& b : c.bids) s = tracker.update({}, {}, b);
  EXPECT_EQ(s.upticks, c.up);
  EXPECT_EQ(s.downticks, c.down);
  EXPECT_EQ(tracker.last_bid, c.last_bid);
}

// Returns one price more than the number of moves, because the first is just a reference. Each
// price is computed from 10.0 directly, not accumulated, so the last one equals the table's 10.0 +
// 30 * 0.01 exactly, as EXPECT_EQ on last_bid needs.
std::vector<std::optional<double>> ramp(int moves, double step) {
  std::vector<std::optional<double>> out;
  for (int i = 0; i <= moves; ++i) out.push_back(10.0 + i * step);
  return out;
}

// A move counts when it exceeds 0.00001 from the previous bid, and the reference follows even
// smaller changes. Three steps of 0.000009 therefore count nothing, although together they make
// 0.000027.
INSTANTIATE_TEST_SUITE_P(
    Metrics, Ticks,
    ::testing::Values(
        TickCase{"first_bid_is_only_a_reference", {10.0}, 0, 0, 10.0},
        TickCase{"one_cent_up", {10.00, 10.01}, 1, 0, 10.01},
        TickCase{"one_cent_down", {10.01, 10.00}, 0, 1, 10.00},
        TickCase{"noise_is_no_move_but_moves_reference", {10.00, 10.000005}, 0, 0, 10.000005},
        TickCase{"reference_creeps_with_noise",
                 {10.0, 10.000009, 10.000018, 10.000027},
                 0,
                 0,
                 10.000027},
        TickCase{"gap_keeps_reference", {10.00, std::nullopt, std::nullopt, 10.01}, 1, 0, 10.01},
        TickCase{"gap_before_any_bid", {std::nullopt, 10.0, std::nullopt}, 0, 0, 10.0},
        TickCase{"mixed", {10.0, 10.1, 10.05, 10.05, 10.2, 9.0}, 2, 2, 9.0},
        TickCase{"thirty_ups_keep_twenty", ramp(30, 0.01), 20, 0, 10.0 + 30 * 0.01},
        TickCase{"downs_push_out_ups",
                 [] {
                   // Fifteen ups and ten downs make 25 moves. The oldest five, all ups, leave the
                   // window, so 10 of each remain.
                   auto v = ramp(15, 0.01);
                   for (int i = 1; i <= 10; ++i) v.push_back(10.15 - i * 0.01);
                   return v;
                 }(),
                 10, 10, 10.15 - 10 * 0.01}),
    [](const auto& info) { return std::string(info.param.name); });

// The tracker as plainly as it can be written, over std::deque.
struct Reference {
  std::optional<double> last_bid;
  std::deque<double> pressures;
  // Holds 1 for an up and -1 for a down. An unchanged price adds no entry, so this window spans
  // moves while the one above spans frames.
  std::deque<int> ticks;
  double delta = 0.0;

  MetricsSnapshot update(int64_t b_total, int64_t a_total, std::optional<double> best_bid) {
    MetricsSnapshot s;
    const double b = static_cast<double>(b_total), a = static_cast<double>(a_total);
    s.pressure = a_total > 0 ? b / a : 1.0;
    pressures.push_back(s.pressure);
    // At most one value is added per call, so testing for exactly 21 is enough to hold the window
    // at twenty.
    if (pressures.size() == 21) pressures.pop_front();
    if (pressures.size() >= 5) {
      double sum = 0.0;
      for (double p : pressures) sum += p;
      const double mean = sum / static_cast<double>(pressures.size());
      double var = 0.0;
      for (double p : pressures) var += (p - mean) * (p - mean);
      const double sd = std::sqrt(var / static_cast<double>(pressures.size()));
      // Rounding can leave a tiny deviation in a window of equal values; the threshold stops it
      // from being used as a divisor.
      s.pressure_z = sd > 1e-9 ? (s.pressure - mean) / sd : 0.0;
    }
    if (a + b > 0) delta += (b - a) / (a + b);
    s.cumulative_delta = delta;
    if (best_bid) {
      if (last_bid && *best_bid > *last_bid + 0.00001)
        ticks.push_back(1);
      else if (last_bid && *best_bid < *last_bid - 0.00001)
        ticks.push_back(-1);
      if (ticks.size() == 21) ticks.pop_front();
      // Set even when the change was too small to count, but not in a frame without a bid, so a
      // move across a gap is measured from the last known price.
      last_bid = best_bid;
    }
    for (int t : ticks) (t > 0 ? s.upticks : s.downticks)++;
    return s;
  }
};

TEST(Metrics, MatchesReferenceOverRandomFrames) {
  // The fixed seed repeats the same frames on each run, so a reported frame number can be
  // reproduced.
  std::mt19937_64 rng(99);
  MetricsTracker tracker;
  Reference reference;
  double bid = 50.0;
  for (int frame = 0; frame < 2000; ++frame) {
    std::vector<AggregatedLevel> bids, asks;
    int64_t b = 0, a = 0;
    for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
      bids.push_back(AggregatedLevel{1.0, static_cast<int64_t>(rng() % 1000), {}});
      b += bids.back().total_size;
    }
    for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
      asks.push_back(AggregatedLevel{1.0, static_cast<int64_t>(rng() % 1000), {}});
      a += asks.back().total_size;
    }
    // Runs of equal pressure now and then, so the flat-window branch is reached too.
    if (frame % 200 >= 190) {
      bids = {AggregatedLevel{1.0, 10, {}}};
      asks = {AggregatedLevel{1.0, 20, {}}};
      // Reference sees just the totals, so they must be replaced together with the levels.
      b = 10;
      a = 20;
    }
    std::optional<double> best;
    // About one frame in eight has no best bid, and the price then stays where it was.
    if (rng() % 8 != 0) {
      // Steps run from -0.01 to 0.01 in units of 0.005. The occasional extra 0.000003 makes some
      // changes that are too small to count.
      bid += (static_cast<double>(rng() % 5) - 2.0) * 0.005 + (rng() % 3 == 0 ? 0.000003 : 0.0);
      best = bid;
    }
    const MetricsSnapshot got = tracker.update(bids, asks, best);
    const MetricsSnapshot want = reference.update(b, a, best);
    ASSERT_DOUBLE_EQ(got.pressure, want.pressure) << "frame " << frame;
    ASSERT_EQ(got.pressure_z.has_value(), want.pressure_z.has_value()) << "frame " << frame;
    if (want.pressure_z) {
      // The tolerance allows the tracker to reach the same score by a different order of
      // arithmetic.
      ASSERT_NEAR(*got.pressure_z, *want.pressure_z, 1e-9) << "frame " << frame;
    }
    ASSERT_DOUBLE_EQ(got.cumulative_delta, want.cumulative_delta) << "frame " << frame;
    ASSERT_EQ(got.upticks, want.upticks) << "frame " << frame;
    ASSERT_EQ(got.downticks, want.downticks) << "frame " << frame;
  }
}

TEST(Metrics, UpdateAllocatesNothing) {
  MetricsTracker tracker;
  const auto bids = levels({100, 200, 300});
  const auto asks = levels({150, 250});
  // Read after the inputs are built, so that their own allocations are not counted.
  const std::size_t before = testing::allocation_count();
  double bid = 10.0;
  for (int frame = 0; frame < 1000; ++frame) {
    bid += frame % 3 == 0 ? 0.01 : -0.005;
    const auto s = tracker.update(bids, asks, frame % 7 == 0 ? std::nullopt : std::optional(bid));
    // The first four frames have no score yet. The 1000 frames go well past twenty, so both
    // filling and dropping are covered.
    ASSERT_TRUE(frame < 4 || s.pressure_z);
  }
  EXPECT_EQ(testing::allocation_count(), before);
}

TEST(Metrics, AllocationCounterSeesAllocations) {
  // Guards the check above: the counter must notice an ordinary allocation.
  const std::size_t before = testing::allocation_count();
  auto v = std::make_unique<std::vector<int>>(100);
  EXPECT_GT(testing::allocation_count(), before);
  EXPECT_EQ(v->size(), 100u);
}

}  // namespace
}  // namespace quire
