// Aggregating one side into ladder levels: the price key, the grouping, both sorts, the depth
// cut, and a comparison with a plain group-then-sort reference on random books.

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/book.hpp"

namespace quire {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The key is the price counted in steps of 0.0001, so 10.5 has the key 105000.
struct KeyCase {
  double price;
  int64_t key;
};

class PriceKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PriceKey, RoundsHalfAwayAndSaturates) {
  EXPECT_EQ(price_key(GetParam().price), GetParam().key) << GetParam().price;
}

// A half step rounds away from zero: 5e-05 is 0.5 steps and gives 1, -0.00025 is -2.5 steps and
// gives -3. 12.34565 gives 123456 because its scaled double falls just short of the half. NaN has
// the key 0, the same as a price of zero, so callers must sort it out beforehand. Near the limits
// doubles lie 1024 apart: 922337203685477.5 scales to 9223372036854774784, the last double below
// 2^63, while the next case up reaches 2^63 and is clamped to kMax.
INSTANTIATE_TEST_SUITE_P(Book, PriceKey,
                         ::testing::Values(KeyCase{0.0, 0}, KeyCase{-0.0, 0}, KeyCase{10.5, 105000},
                                           KeyCase{10.00001, 100000}, KeyCase{10.00004, 100000},
                                           KeyCase{10.0001, 100001}, KeyCase{5e-05, 1},
                                           KeyCase{-5e-05, -1}, KeyCase{0.00025, 3},
                                           KeyCase{-0.00025, -3}, KeyCase{12.34565, 123456},
                                           KeyCase{kNaN, 0}, KeyCase{-kNaN, 0}, KeyCase{kInf, kMax},
                                           KeyCase{-kInf, kMin}, KeyCase{1e300, kMax},
                                           KeyCase{-1e300, kMin}, KeyCase{922337203685477.6, kMax},
                                           KeyCase{-922337203685477.6, kMin},
                                           KeyCase{922337203685477.5, 9223372036854774784},
                                           KeyCase{-922337203685477.5, -9223372036854774784}));

struct AddCase {
  int64_t a, b, sum;
};

class SaturatingAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(SaturatingAdd, ClampsAtTheLimits) {
  EXPECT_EQ(saturating_add(GetParam().a, GetParam().b), GetParam().sum);
}

// Two cases come close to the limits without being clamped: kMax + kMin is exactly -1, and kMax -
// 1 + 1 lands on kMax itself.
INSTANTIATE_TEST_SUITE_P(Book, SaturatingAdd,
                         ::testing::Values(AddCase{200, 500, 700}, AddCase{-5, 3, -2},
                                           AddCase{kMax, 1, kMax}, AddCase{kMax, kMax, kMax},
                                           AddCase{kMin, -1, kMin}, AddCase{kMin, kMin, kMin},
                                           AddCase{kMax, kMin, -1}, AddCase{kMax - 1, 1, kMax}));

// A row carries no position, because side_of() numbers the rows from 0 in the order they are
// listed.
struct Row {
  double price;
  int64_t size;
  std::string mm;
};

PositionMap side_of(const std::vector<Row>& rows) {
  PositionMap side;
  int32_t position = 0;
  for (const Row& r : rows) side.insert_or_assign(position++, BookEntry{r.mm, r.price, r.size});
  return side;
}

using Pairs = std::vector<std::pair<std::string, int64_t>>;

// The expected ladder is compared whole, so the order of the levels and of the pairs within a
// level counts as much as the totals.
struct AggregateCase {
  const char* name;
  std::vector<Row> rows;
  std::size_t depth;
  bool descending;
  std::vector<AggregatedLevel> want;
};

class AggregateTable : public ::testing::TestWithParam<AggregateCase> {};

TEST_P(AggregateTable, BuildsTheLadder) {
  const AggregateCase& c = GetParam();
  EXPECT_EQ(DepthBook::aggregate(side_of(c.rows), c.depth, c.descending), c.want);
}

// Rows group by price key, not by price: 10.00001 and 10.00004 are 100000.1 and 100000.4 steps,
// both key 100000, and the level shows the price of the first row, 10.00001. Pairs run from the
// largest size down, so sizes kMax, 1, 7 come out as kMax, 7, 1. Non-finite prices are dropped
// before keying; a NaN would otherwise land on key 0. The huge-price case sorts ascending with
// depth 1, so the saturated level is cut and its price does not matter.
INSTANTIATE_TEST_SUITE_P(
    Book, AggregateTable,
    ::testing::Values(
        AggregateCase{"empty_side", {}, 10, true, {}},
        AggregateCase{"depth_zero", {{10.0, 1, "A"}, {10.1, 2, "B"}}, 0, true, {}},
        AggregateCase{"one_level_pairs_by_size",
                      {{10.5, 200, "ARCA"}, {10.4, 1, "X"}, {10.6, 1, "Y"}, {10.5, 500, "NSDQ"}},
                      10,
                      false,
                      {{10.4, 1, Pairs{{"X", 1}}},
                       {10.5, 700, Pairs{{"NSDQ", 500}, {"ARCA", 200}}},
                       {10.6, 1, Pairs{{"Y", 1}}}}},
        AggregateCase{"same_market_maker_twice_stays_two_pairs",
                      {{10.0, 100, "IEX"}, {10.0, 300, "IEX"}},
                      5,
                      true,
                      {{10.0, 400, Pairs{{"IEX", 300}, {"IEX", 100}}}}},
        AggregateCase{"sub_tick_prices_share_a_level",
                      {{10.00001, 100, "A"}, {10.00004, 50, "B"}},
                      5,
                      true,
                      {{10.00001, 150, Pairs{{"A", 100}, {"B", 50}}}}},
        AggregateCase{"one_tick_apart_are_two_levels",
                      {{10.0000, 100, "A"}, {10.0001, 50, "B"}},
                      5,
                      true,
                      {{10.0001, 50, Pairs{{"B", 50}}}, {10.0000, 100, Pairs{{"A", 100}}}}},
        AggregateCase{"bids_descending_cut_to_depth",
                      {{10.00, 1, "A"}, {10.02, 2, "B"}, {10.01, 3, "C"}},
                      2,
                      true,
                      {{10.02, 2, Pairs{{"B", 2}}}, {10.01, 3, Pairs{{"C", 3}}}}},
        AggregateCase{"asks_ascending_cut_to_depth",
                      {{10.05, 1, "A"}, {10.03, 2, "B"}, {10.04, 3, "C"}},
                      2,
                      false,
                      {{10.03, 2, Pairs{{"B", 2}}}, {10.04, 3, Pairs{{"C", 3}}}}},
        AggregateCase{"depth_beyond_levels_gives_all",
                      {{10.0, 1, "A"}, {10.0, 2, "B"}, {9.0, 3, "C"}},
                      50,
                      true,
                      {{10.0, 3, Pairs{{"B", 2}, {"A", 1}}}, {9.0, 3, Pairs{{"C", 3}}}}},
        AggregateCase{"empty_name_kept", {{10.0, 5, ""}}, 1, true, {{10.0, 5, Pairs{{"", 5}}}}},
        AggregateCase{"total_saturates_high",
                      {{10.0, kMax, "A"}, {10.0, 1, "B"}, {10.0, 7, "C"}},
                      1,
                      true,
                      {{10.0, kMax, Pairs{{"A", kMax}, {"C", 7}, {"B", 1}}}}},
        AggregateCase{"total_saturates_low",
                      {{10.0, kMin, "A"}, {10.0, -1, "B"}},
                      1,
                      true,
                      {{10.0, kMin, Pairs{{"B", -1}, {"A", kMin}}}}},
        AggregateCase{"non_finite_rows_skipped",
                      {{kNaN, 5, "N"}, {10.0, 1, "A"}, {kInf, 6, "I"}, {-kInf, 7, "J"}},
                      10,
                      true,
                      {{10.0, 1, Pairs{{"A", 1}}}}},
        AggregateCase{"huge_prices_saturate_into_one_level",
                      {{1e300, 1, "A"}, {2e300, 2, "B"}, {1.0, 3, "C"}},
                      1,
                      false,
                      {{1.0, 3, Pairs{{"C", 3}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Aggregate, HugePricesShareTheSaturatedKey) {
  // Both keys saturate to the top of the range: one level, its price from either row.
  const auto levels = DepthBook::aggregate(side_of({{1e300, 1, "A"}, {2e300, 2, "B"}}), 5, true);
  ASSERT_EQ(levels.size(), 1u);
  // Sizes 1 and 2 are added together, although the two prices differ by a factor of two.
  EXPECT_EQ(levels[0].total_size, 3);
  EXPECT_TRUE(levels[0].price == 1e300 || levels[0].price == 2e300);
}

// Both rows share one price, so the ladder would list B with 6 before A with 5. The book must keep
// A at position 0 all the same, and reading it must not count as a change.
TEST(Aggregate, LeavesTheBookAlone) {
  DepthBook book("X");
  book.apply(DepthUpdate{0, "A", DepthOperation::Insert, Side::Bid, 10.0, 5});
  book.apply(DepthUpdate{1, "B", DepthOperation::Insert, Side::Bid, 10.0, 6});
  const auto count = book.update_count;
  (void)DepthBook::aggregate(book.bids, 1, true);
  EXPECT_EQ(book.update_count, count);
  EXPECT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.bids.find(0)->market_maker, "A");
}

// Group in a temporary list keyed by price key in visit order, stable-sort pairs and levels,
// cut: the algorithm as plainly as it can be written.
std::vector<AggregatedLevel> reference_aggregate(const PositionMap& side, std::size_t depth,
                                                 bool descending) {
  struct Group {
    int64_t key;
    AggregatedLevel level;
  };
  // Kept in order of first appearance and searched linearly, which is slow but leaves no doubt
  // about visit order.
  std::vector<Group> groups;
  for (const auto& [position, entry] : side) {
    // Unorderable prices, and rows a shifting book holds only for their place.
    if (!std::isfinite(entry.price) || entry.size == 0) continue;
    // Taken only after the finite check, since price_key() would give NaN and the infinities
    // usable-looking keys.
    const int64_t key = price_key(entry.price);
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (it == groups.end()) {
      // The first row seen sets the level's price; later rows with the same key add only size and
      // a pair.
      groups.push_back(Group{key, AggregatedLevel{entry.price, 0, {}}});
      // push_back may move the storage, so the old iterator cannot be reused.
      it = groups.end() - 1;
    }
    // Clamping happens at each row, not once at the end, so order can show in the total: kMax, 1,
    // -1 ends at kMax - 1, while -1 first would end at kMax.
    it->level.total_size = saturating_add(it->level.total_size, entry.size);
    it->level.exchanges.emplace_back(entry.market_maker, entry.size);
  }
  std::vector<AggregatedLevel> levels;
  for (Group& g : groups) {
    // Stability matters here: pairs of equal size stay in the order their rows were visited, and
    // the real function must match that.
    std::stable_sort(g.level.exchanges.begin(), g.level.exchanges.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    levels.push_back(std::move(g.level));
  }
  // No two levels tie, because equal prices have equal keys and would already be one group.
  std::stable_sort(levels.begin(), levels.end(), [descending](const auto& a, const auto& b) {
    return descending ? a.price > b.price : a.price < b.price;
  });
  // The cut comes after the sort, so the levels dropped are the worst ones. A depth beyond the
  // number of levels changes nothing.
  if (levels.size() > depth) levels.resize(depth);
  return levels;
}

TEST(Aggregate, MatchesReferenceOnRandomBooks) {
  // The fixed seed lets a failing book turn up again on the next run.
  std::mt19937_64 rng(7);
  const char* names[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "", "a name longer than sso"};
  for (int book_index = 0; book_index < 300; ++book_index) {
    PositionMap side;
    const int rows = static_cast<int>(rng() % 220);
    for (int i = 0; i < rows; ++i) {
      // Coarse prices and sizes so levels share keys and pairs tie on size; some sub-tick
      // offsets and the odd NaN.
      double price = 100.0 + static_cast<double>(rng() % 60) * 0.01;
      // Adds 0, 0.2, 0.4 or 0.6 of a step. The first three round back to the same key, while
      // 100.00006 is 1000000.6 steps and moves to key 1000001.
      if (rng() % 5 == 0) price += static_cast<double>(rng() % 4) * 0.00002;
      if (rng() % 97 == 0) price = kNaN;
      // Sizes are 0 to 400 in hundreds, and about one row in fifty is lowered by 1000 to make it
      // negative. The zeros test the rule that such rows are left out.
      const auto size = static_cast<int64_t>(rng() % 5) * 100 - (rng() % 50 == 0 ? 1000 : 0);
      // Writing to the map directly lets zero sizes in. Repeated positions overwrite the earlier
      // row, and the unused ones leave gaps.
      side.insert_or_assign(static_cast<int32_t>(rng() % 400),
                            BookEntry{names[rng() % 7], price, size});
    }
    // Covers an empty result, the single best level, cuts in the middle and no cut at all. Sixty
    // base prices, each with a possible neighbour one step up, can give more than 50 levels.
    for (const std::size_t depth : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{50},
                                    std::numeric_limits<std::size_t>::max()}) {
      for (const bool descending : {true, false}) {
        // Stops at the first mismatch, and the message names the book, depth and direction needed
        // to repeat it.
        ASSERT_EQ(DepthBook::aggregate(side, depth, descending),
                  reference_aggregate(side, depth, descending))
            << "book " << book_index << " depth " << depth << " descending " << descending;
      }
    }
  }
}

}  // namespace
}  // namespace quire
