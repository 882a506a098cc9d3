// Applying depth changes: rows are keyed by position and never shift.

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/book.hpp"

namespace quire {
namespace {

// Only the market maker has a default, so cases that don't care about the name all expect NSDQ.
DepthUpdate row(int32_t position, DepthOperation op, Side side, double price, int64_t size,
                std::string mm = "NSDQ") {
  return DepthUpdate{position, std::move(mm), op, side, price, size};
}

using Op = DepthOperation;

// The book's records number their enums as the data model does; the wire's codes differ and are
// converted in the codec.
static_assert(static_cast<int>(Side::Bid) == 0 && static_cast<int>(Side::Ask) == 1);
static_assert(static_cast<int>(Op::Insert) == 0 && static_cast<int>(Op::Update) == 1 &&
              static_cast<int>(Op::Delete) == 2);

// Pairs a position with the full row, so name, price and size are all compared.
struct Expected {
  int32_t position;
  BookEntry entry;
};

struct ApplyCase {
  const char* name;
  std::vector<DepthUpdate> updates;
  std::vector<Expected> bids;
  std::vector<Expected> asks;
};

// The size check catches extra rows and the lookups catch missing ones; together they prove an
// exact match as long as the wanted positions differ. A missing row ends this helper through
// ASSERT_NE before the null pointer is read, but the calling test goes on.
void expect_side(const PositionMap& side, const std::vector<Expected>& want, const char* which) {
  EXPECT_EQ(side.size(), want.size()) << which;
  for (const Expected& e : want) {
    const BookEntry* got = side.find(e.position);
    ASSERT_NE(got, nullptr) << which << " position " << e.position;
    EXPECT_EQ(*got, e.entry) << which << " position " << e.position;
  }
}

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

// Both sides are checked in each case, so a change that lands on the wrong side shows up as an
// extra row there.
TEST_P(ApplyTable, LeavesTheExpectedRows) {
  const ApplyCase& c = GetParam();
  DepthBook book("AAPL");
  for (const DepthUpdate& u : c.updates) book.apply(u);
  expect_side(book.bids, c.bids, "bids");
  expect_side(book.asks, c.asks, "asks");
  // Every change counts, also the ones that found nothing to do.
  EXPECT_EQ(book.update_count, c.updates.size());
}

// Insert and Update act alike here: each writes its row at the given position, whether or not one
// was there. Inserting C at 0 over A leaves B at 1. A size of 0 removes the row or, on an empty
// position, stores nothing, while -5 is stored like any other size. Delete goes by side and
// position alone and ignores its price and size. Positions are plain keys, so INT32_MIN, -1 and
// INT32_MAX are all valid.
INSTANTIATE_TEST_SUITE_P(
    Book, ApplyTable,
    ::testing::Values(
        ApplyCase{"insert_stores_row",
                  {row(0, Op::Insert, Side::Bid, 10.5, 200, "ARCA")},
                  {{0, {"ARCA", 10.5, 200}}},
                  {}},
        ApplyCase{"sides_are_separate",
                  {row(0, Op::Insert, Side::Bid, 10.0, 1), row(0, Op::Insert, Side::Ask, 10.1, 2)},
                  {{0, {"NSDQ", 10.0, 1}}},
                  {{0, {"NSDQ", 10.1, 2}}}},
        ApplyCase{"update_of_empty_position_creates_row",
                  {row(7, Op::Update, Side::Ask, 11.0, 300)},
                  {},
                  {{7, {"NSDQ", 11.0, 300}}}},
        ApplyCase{"insert_at_occupied_position_replaces_without_shifting",
                  {row(0, Op::Insert, Side::Bid, 10.0, 100, "A"),
                   row(1, Op::Insert, Side::Bid, 9.9, 200, "B"),
                   row(0, Op::Insert, Side::Bid, 10.1, 300, "C")},
                  {{0, {"C", 10.1, 300}}, {1, {"B", 9.9, 200}}},
                  {}},
        ApplyCase{
            "delete_removes_only_its_position",
            {row(0, Op::Insert, Side::Bid, 10.0, 100, "A"),
             row(1, Op::Insert, Side::Bid, 9.9, 200, "B"),
             row(2, Op::Insert, Side::Bid, 9.8, 300, "C"), row(1, Op::Delete, Side::Bid, 0.0, 0)},
            {{0, {"A", 10.0, 100}}, {2, {"C", 9.8, 300}}},
            {}},
        ApplyCase{
            "delete_of_empty_position_changes_nothing",
            {row(0, Op::Insert, Side::Ask, 10.0, 100), row(5, Op::Delete, Side::Ask, 10.0, 1)},
            {},
            {{0, {"NSDQ", 10.0, 100}}}},
        ApplyCase{"delete_uses_side_of_update",
                  {row(0, Op::Insert, Side::Ask, 10.0, 100), row(0, Op::Delete, Side::Bid, 0, 0)},
                  {},
                  {{0, {"NSDQ", 10.0, 100}}}},
        ApplyCase{
            "update_with_size_zero_removes",
            {row(3, Op::Insert, Side::Bid, 10.0, 100), row(3, Op::Update, Side::Bid, 10.0, 0)},
            {},
            {}},
        ApplyCase{
            "insert_with_size_zero_removes",
            {row(3, Op::Insert, Side::Bid, 10.0, 100), row(3, Op::Insert, Side::Bid, 10.0, 0)},
            {},
            {}},
        ApplyCase{"insert_with_size_zero_on_empty_stores_nothing",
                  {row(3, Op::Insert, Side::Bid, 10.0, 0)},
                  {},
                  {}},
        ApplyCase{"negative_size_is_a_row",
                  {row(2, Op::Insert, Side::Bid, 10.0, -5)},
                  {{2, {"NSDQ", 10.0, -5}}},
                  {}},
        ApplyCase{
            "extreme_positions_are_keys",
            {row(INT32_MIN, Op::Insert, Side::Bid, 1.0, 1),
             row(INT32_MAX, Op::Insert, Side::Bid, 2.0, 2), row(-1, Op::Update, Side::Bid, 3.0, 3)},
            {{INT32_MIN, {"NSDQ", 1.0, 1}}, {INT32_MAX, {"NSDQ", 2.0, 2}}, {-1, {"NSDQ", 3.0, 3}}},
            {}},
        ApplyCase{"empty_market_maker_kept",
                  {row(0, Op::Insert, Side::Ask, 10.0, 1, "")},
                  {},
                  {{0, {"", 10.0, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// last_update is read at the kernel tick's resolution, and a tickless or virtual kernel may
// let the coarse clock trail by several ticks; one second is far beyond any such lag and far
// below the distance to a stale or unset instant.
std::chrono::nanoseconds coarse_slack() { return std::chrono::seconds(1); }

TEST(DepthBook, NewBookIsEmpty) {
  // Taken on both sides of the constructor, so last_update must fall between the two readings,
  // give or take the slack.
  const auto before = DepthBook::Clock::now();
  DepthBook book("MSFT");
  const auto after = DepthBook::Clock::now();
  EXPECT_EQ(book.symbol, "MSFT");
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.asks.empty());
  EXPECT_EQ(book.update_count, 0u);
  EXPECT_GE(book.last_update, before - coarse_slack());
  EXPECT_LE(book.last_update, after + coarse_slack());
  // An empty side has no best price at all, which is not the same as a price of zero.
  EXPECT_FALSE(book.best_bid());
  EXPECT_FALSE(book.best_ask());
}

TEST(DepthBook, EveryApplySetsLastUpdate) {
  DepthBook book("");
  // Plant an old instant: every apply, also one that changes no row, must replace it with now.
  const auto old = DepthBook::Clock::time_point{};
  // The delete comes first, while the book is still empty, so it finds nothing to remove and must
  // set the time even so.
  for (const DepthUpdate& u :
       {row(9, Op::Delete, Side::Bid, 0, 0), row(0, Op::Insert, Side::Bid, 1.0, 1)}) {
    // Planted again in each round; otherwise the time set by the first apply could pass for one
    // set by the second.
    book.last_update = old;
    const auto before = DepthBook::Clock::now();
    book.apply(u);
    const auto after = DepthBook::Clock::now();
    EXPECT_GE(book.last_update, before - coarse_slack());
    EXPECT_LE(book.last_update, after + coarse_slack());
  }
  EXPECT_EQ(book.update_count, 2u);
}

// An empty optional means that no stored row has a usable price.
struct BestCase {
  const char* name;
  std::vector<double> bids;
  std::vector<double> asks;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
};

class BestPrices : public ::testing::TestWithParam<BestCase> {};

TEST_P(BestPrices, ScanAllStoredRows) {
  const BestCase& c = GetParam();
  DepthBook book("X");
  int32_t position = 0;
  for (double p : c.bids) book.apply(row(position++, Op::Insert, Side::Bid, p, 10));
  // Each side has its own positions, so the asks start again from 0 without replacing any bid.
  position = 0;
  for (double p : c.asks) book.apply(row(position++, Op::Insert, Side::Ask, p, 10));
  EXPECT_EQ(book.best_bid(), c.best_bid);
  EXPECT_EQ(book.best_ask(), c.best_ask);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Book, BestPrices,
    ::testing::Values(
        BestCase{"empty", {}, {}, std::nullopt, std::nullopt},
        BestCase{"unordered_rows", {10.00, 10.02, 10.01}, {10.05, 10.03, 10.04}, 10.02, 10.03},
        BestCase{"nan_rows_skipped", {kNaN, 10.0, kNaN}, {kNaN, 10.5}, 10.0, 10.5},
        BestCase{"infinite_rows_skipped", {kInf, 9.0}, {-kInf, 9.5}, 9.0, 9.5},
        BestCase{"only_non_finite", {kNaN, kInf}, {-kInf}, std::nullopt, std::nullopt},
        BestCase{"negative_prices", {-1.0, -2.0}, {-0.5, -0.25}, -1.0, -0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DepthBook, BestPriceIgnoresDepthCutAndDeletedRows) {
  DepthBook book("X");
  // Prices rise with the position, so the best bid is in the last row, at 10.59, where a scan that
  // stopped early would miss it.
  for (int32_t i = 0; i < 60; ++i) book.apply(row(i, Op::Insert, Side::Bid, 10.0 + i * 0.01, 1));
  // Removing the top row must bring back the next best price, 10.58 at position 58, so a
  // remembered maximum would fail.
  book.apply(row(59, Op::Delete, Side::Bid, 0, 0));
  ASSERT_TRUE(book.best_bid());
  EXPECT_DOUBLE_EQ(*book.best_bid(), 10.0 + 58 * 0.01);
}

TEST(DepthBook, NonFiniteRowStillTakesItsPosition) {
  // The stored row keeps the position occupied, so the next change there replaces it.
  DepthBook book("X");
  book.apply(row(0, Op::Insert, Side::Bid, 10.0, 100));
  // Only the price becomes unusable; the size stays at 100, so this is not a removal.
  book.apply(row(0, Op::Update, Side::Bid, kNaN, 100));
  EXPECT_EQ(book.bids.size(), 1u);
  EXPECT_FALSE(book.best_bid());
  // The side still holds one row, but the ladder leaves it out just as best_bid() does.
  EXPECT_TRUE(DepthBook::aggregate(book.bids, 10, true).empty());
  book.apply(row(0, Op::Update, Side::Bid, 10.2, 100));
  EXPECT_EQ(book.best_bid(), 10.2);
}

}  // namespace
}  // namespace quire
