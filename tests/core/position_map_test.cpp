// The row table against std::unordered_map under random churn, including keys that share a
// home slot and negative positions.

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "quire/book.hpp"

namespace quire {
namespace {

// Runs PositionMap through long random sequences of inserts, erases and lookups with a
// std::unordered_map as the reference. Each step is applied to both containers, and expect_same
// compares their whole contents at intervals, first by iterating the map and then by looking up
// the model's keys. Two smaller tests cover erasing an absent key and capacity that stays put
// under repeated erase and insert. An ASSERT inside expect_same leaves only that helper, so the
// calling test carries on after a mismatch.
void expect_same(const PositionMap& map, const std::unordered_map<int32_t, BookEntry>& model) {
  ASSERT_EQ(map.size(), model.size());
  std::size_t visited = 0;
  for (const auto& [position, entry] : map) {
    auto it = model.find(position);
    ASSERT_NE(it, model.end()) << "unexpected position " << position;
    EXPECT_EQ(entry, it->second);
    ++visited;
  }
  // Without the count, an iterator that stopped early would pass, since the loop above checks only
  // the entries it is shown.
  EXPECT_EQ(visited, model.size());
  for (const auto& [position, entry] : model) {
    const BookEntry* found = map.find(position);
    ASSERT_NE(found, nullptr) << "lost position " << position;
    EXPECT_EQ(*found, entry);
  }
}

// Keys are drawn from low to high, both inclusive, then multiplied by stride, so the product must
// fit in int32_t: 200 * 65536 is 13107200, and the extremes case gives just -INT32_MAX, 0 and
// INT32_MAX.
struct ChurnCase {
  const char* name;
  int32_t low;
  int32_t high;
  int32_t stride;  // keys are multiples of it, which crowds some hash functions
};

class PositionMapChurn : public ::testing::TestWithParam<ChurnCase> {};

TEST_P(PositionMapChurn, MatchesStandardMap) {
  const ChurnCase& c = GetParam();
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int32_t> key(c.low, c.high);
  std::uniform_int_distribution<int> op(0, 2);
  PositionMap map;
  std::unordered_map<int32_t, BookEntry> model;
  for (int step = 0; step < 20000; ++step) {
    const int32_t position = key(rng) * c.stride;
    if (op(rng) == 0) {
      // Many of these erases hit absent keys, so the returned flag is checked as well as the
      // effect.
      EXPECT_EQ(map.erase(position), model.erase(position) == 1);
    } else {
      // The size differs at each step, so a value left behind by a failed overwrite shows up in
      // the comparison.
      BookEntry entry{"MM" + std::to_string(step % 7), step * 0.01, step + 1};
      // The model takes its copy first, because the next line moves from entry.
      model[position] = entry;
      map.insert_or_assign(position, std::move(entry));
    }
    if (step % 997 == 0) expect_same(map, model);
    const int32_t probe = key(rng) * c.stride;
    EXPECT_EQ(map.contains(probe), model.count(probe) == 1);
  }
  expect_same(map, model);
  // Iterates the model while erasing from the map, so the loop's own iterators stay valid.
  for (const auto& [position, entry] : model) EXPECT_TRUE(map.erase(position));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
}

INSTANTIATE_TEST_SUITE_P(Keys, PositionMapChurn,
                         ::testing::Values(ChurnCase{"small_positions", 0, 60, 1},
                                           ChurnCase{"negative_and_positive", -40, 40, 1},
                                           ChurnCase{"wide_range", INT32_MIN / 1024,
                                                     INT32_MAX / 1024, 1},
                                           ChurnCase{"power_of_two_stride", 0, 200, 1 << 16},
                                           ChurnCase{"extremes", -1, 1, INT32_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PositionMap, EraseOfMissingKeyChangesNothing) {
  PositionMap map;
  EXPECT_FALSE(map.erase(3));
  map.insert_or_assign(1, BookEntry{"A", 1.0, 10});
  EXPECT_FALSE(map.erase(3));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.find(1)->size, 10);
}

// One key is erased and put back 1000 times while the number of entries never exceeds 50. A table
// that used up a fresh slot each time would have to grow, which the capacity check would show.
TEST(PositionMap, SteadyChurnStopsAllocatingTableSpace) {
  PositionMap map;
  for (int32_t i = 0; i < 50; ++i) map.insert_or_assign(i, BookEntry{"X", 1.0, 1});
  const std::size_t capacity = map.capacity();
  for (int round = 0; round < 1000; ++round) {
    map.erase(49);
    map.insert_or_assign(49, BookEntry{"Y", 2.0, 2});
  }
  EXPECT_EQ(map.capacity(), capacity);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(0), nullptr);
  EXPECT_EQ(map.capacity(), capacity);
}

}  // namespace
}  // namespace quire
