// Row positions read both ways: as plain keys and as indexes into lists that inserts and
// deletes shift. One table of sequences, the rows each model must hold after them.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/book.hpp"
#include "quire/config.hpp"

namespace quire {
namespace {

using Op = DepthOperation;

// The default price and size let a table row give just position, operation and maker. Deletes pass
// an empty maker, since the position alone picks the row to drop.
DepthUpdate bid(int32_t position, Op op, std::string mm, double price = 10.0, int64_t size = 100) {
  return DepthUpdate{position, std::move(mm), op, Side::Bid, price, size};
}
// The default ask of 10.5 lies above the default bid of 10.0, so a case that fills both sides does
// not cross the book by accident.
DepthUpdate ask(int32_t position, Op op, std::string mm, double price = 10.5, int64_t size = 100) {
  return DepthUpdate{position, std::move(mm), op, Side::Ask, price, size};
}
// Side, position, price and size are fillers here. The case reset_clears_both_sides relies on
// that: the update says Bid, yet the ask X must go too.
DepthUpdate clear() { return DepthUpdate{0, {}, Op::Clear, Side::Bid, 0.0, 0}; }

// Rows named by their market maker alone: every other field is the helpers' default.
struct Held {
  // What find() is asked for. In the Key model it is the number the update carried, so 7 or -1 can
  // stand beside 0 with gaps between. In the Shift model it is the row's index, counted from 0
  // without gaps.
  int32_t position;
  const char* mm;
};

// The counters default to 0, so a case that lists rows alone still asserts that nothing was
// counted as past the end.
struct Expected {
  std::vector<Held> bids;
  std::vector<Held> asks;
  // Stays 0 for Key in the whole table: there an update at an unheld position creates the row, and
  // a delete of one does nothing. In Shift the same changes are dropped and counted.
  uint64_t past_end_updates = 0;
  uint64_t past_end_deletes = 0;
};

// One sequence with two outcomes. Both models get the same updates, so a difference between key
// and shift comes from how positions are read and not from the input.
struct RowsCase {
  const char* name;
  std::vector<DepthUpdate> updates;
  Expected key;
  Expected shift;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

// The order 0, 1, 2 matters. Each insert lands at the current end, so both models start from the
// same A, B, C. Inserting position 2 first would put that row at index 0 in a shifting book.
std::vector<DepthUpdate> three_bids() {
  return {bid(0, Op::Insert, "A"), bid(1, Op::Insert, "B"), bid(2, Op::Insert, "C")};
}

// Takes both lists by value and appends to its own copy. The order is kept, which matters because
// a shifting book reads each position against the rows the earlier updates left.
std::vector<DepthUpdate> then(std::vector<DepthUpdate> first, std::vector<DepthUpdate> more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The equal size together with finding each listed position rules out extra rows, as long as a
// case lists no position twice. A failed ASSERT leaves this helper but not the calling test, so
// the other side and the counters are still checked.
void expect_side(const PositionMap& side, const std::vector<Held>& want, const char* which) {
  EXPECT_EQ(side.size(), want.size()) << which;
  for (const Held& h : want) {
    const BookEntry* got = side.find(h.position);
    // Must stop here on a missing row, because the next check dereferences the pointer.
    ASSERT_NE(got, nullptr) << which << " position " << h.position;
    EXPECT_EQ(got->market_maker, h.mm) << which << " position " << h.position;
  }
}

class RowModels : public ::testing::TestWithParam<RowsCase> {};

TEST_P(RowModels, HoldTheExpectedRows) {
  const RowsCase& c = GetParam();
  for (RowModel model : {RowModel::Key, RowModel::Shift}) {
    SCOPED_TRACE(row_model_name(model));
    const Expected& want = model == RowModel::Key ? c.key : c.shift;
    // A new book for each model, so neither rows nor counters carry over from the first pass to
    // the second.
    DepthBook book("AAPL", model);
    for (const DepthUpdate& u : c.updates) book.apply(u);
    expect_side(book.bids, want.bids, "bids");
    expect_side(book.asks, want.asks, "asks");
    EXPECT_EQ(book.past_end_updates, want.past_end_updates);
    EXPECT_EQ(book.past_end_deletes, want.past_end_deletes);
    // Every change counts, also one that found nothing to do.
    EXPECT_EQ(book.update_count, c.updates.size());
  }
}

// In each case the first brace group is the Key result and the second the Shift result, each as
// bids, asks, updates past the end, deletes past the end. Inserting N at 1 into A, B, C overwrites
// B under Key, giving A, N, C, but moves B to 2 and C to 3 under Shift. Deleting 1 leaves a gap
// under Key, with C still at 2, while Shift closes it and C becomes 1. Deletes at 3 and -2 count
// two past the end in Shift. The lambda's names become test names, so they must be unique and use
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RowModels,
    ::testing::Values(
        RowsCase{"insert_in_the_middle",
                 then(three_bids(), {bid(1, Op::Insert, "N")}),
                 {{{0, "A"}, {1, "N"}, {2, "C"}}, {}},
                 {{{0, "A"}, {1, "N"}, {2, "B"}, {3, "C"}}, {}}},
        RowsCase{"insert_at_the_top_moves_every_row",
                 then(three_bids(), {bid(0, Op::Insert, "N")}),
                 {{{0, "N"}, {1, "B"}, {2, "C"}}, {}},
                 {{{0, "N"}, {1, "A"}, {2, "B"}, {3, "C"}}, {}}},
        RowsCase{"insert_at_the_end",
                 then(three_bids(), {bid(3, Op::Insert, "N")}),
                 {{{0, "A"}, {1, "B"}, {2, "C"}, {3, "N"}}, {}},
                 {{{0, "A"}, {1, "B"}, {2, "C"}, {3, "N"}}, {}}},
        RowsCase{"insert_past_the_end_appends",
                 then(three_bids(), {bid(7, Op::Insert, "N")}),
                 {{{0, "A"}, {1, "B"}, {2, "C"}, {7, "N"}}, {}},
                 {{{0, "A"}, {1, "B"}, {2, "C"}, {3, "N"}}, {}}},
        RowsCase{"insert_on_an_empty_side",
                 {bid(4, Op::Insert, "A")},
                 {{{4, "A"}}, {}},
                 {{{0, "A"}}, {}}},
        RowsCase{"insert_below_zero_appends",
                 {bid(0, Op::Insert, "A"), bid(-1, Op::Insert, "N")},
                 {{{0, "A"}, {-1, "N"}}, {}},
                 {{{0, "A"}, {1, "N"}}, {}}},
        RowsCase{"delete_in_the_middle",
                 then(three_bids(), {bid(1, Op::Delete, "")}),
                 {{{0, "A"}, {2, "C"}}, {}},
                 {{{0, "A"}, {1, "C"}}, {}}},
        RowsCase{"delete_at_the_top",
                 then(three_bids(), {bid(0, Op::Delete, "")}),
                 {{{1, "B"}, {2, "C"}}, {}},
                 {{{0, "B"}, {1, "C"}}, {}}},
        RowsCase{"delete_at_the_end",
                 then(three_bids(), {bid(2, Op::Delete, "")}),
                 {{{0, "A"}, {1, "B"}}, {}},
                 {{{0, "A"}, {1, "B"}}, {}}},
        RowsCase{"delete_past_the_end",
                 then(three_bids(), {bid(3, Op::Delete, ""), bid(-2, Op::Delete, "")}),
                 {{{0, "A"}, {1, "B"}, {2, "C"}}, {}},
                 {{{0, "A"}, {1, "B"}, {2, "C"}}, {}, 0, 2}},
        RowsCase{"delete_on_an_empty_side", {bid(0, Op::Delete, "")}, {{}, {}}, {{}, {}, 0, 1}},
        RowsCase{"update_in_the_middle",
                 then(three_bids(), {bid(1, Op::Update, "N")}),
                 {{{0, "A"}, {1, "N"}, {2, "C"}}, {}},
                 {{{0, "A"}, {1, "N"}, {2, "C"}}, {}}},
        RowsCase{"update_past_the_end",
                 then(three_bids(), {bid(3, Op::Update, "N")}),
                 {{{0, "A"}, {1, "B"}, {2, "C"}, {3, "N"}}, {}},
                 {{{0, "A"}, {1, "B"}, {2, "C"}}, {}, 1, 0}},
        RowsCase{
            "update_on_an_empty_side", {bid(0, Op::Update, "N")}, {{{0, "N"}}, {}}, {{}, {}, 1, 0}},
        RowsCase{"sides_shift_apart",
                 {bid(0, Op::Insert, "A"), ask(0, Op::Insert, "X"), bid(0, Op::Insert, "B"),
                  ask(0, Op::Delete, "")},
                 {{{0, "B"}}, {}},
                 {{{0, "B"}, {1, "A"}}, {}}},
        RowsCase{"reset_clears_both_sides",
                 then(three_bids(), {ask(0, Op::Insert, "X"), clear(), bid(1, Op::Insert, "N")}),
                 {{{1, "N"}}, {}},
                 {{{0, "N"}}, {}}},
        RowsCase{"reset_of_an_empty_book", {clear()}, {{}, {}}, {{}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Code that builds a book from a symbol alone depends on this default; changing it would change
// what positions mean there.
TEST(RowModels, KeyIsTheDefault) {
  EXPECT_EQ(DepthBook("AAPL").row_model, RowModel::Key);
  EXPECT_EQ(DepthBook("AAPL", RowModel::Shift).row_model, RowModel::Shift);
}

// A shifting gateway may send a size of 0 where a key gateway would delete; the row keeps its
// place so that the positions after it still name the rows the gateway means, but neither
// the ladder nor the best price shows it.
TEST(RowModels, ShiftKeepsARowOfSizeZeroInItsPlaceUnseen) {
  DepthBook book("AAPL", RowModel::Shift);
  book.apply(bid(0, Op::Insert, "A", 10.02));
  book.apply(bid(1, Op::Insert, "B", 10.01));
  // Size 0 hides A but does not remove it: the side still holds two rows, while the best bid falls
  // from 10.02 to B's 10.01.
  book.apply(bid(0, Op::Update, "A", 10.02, 0));
  ASSERT_EQ(book.bids.size(), 2u);
  EXPECT_EQ(book.best_bid(), 10.01);
  const auto ladder = DepthBook::aggregate(book.bids, 10, true);
  ASSERT_EQ(ladder.size(), 1u);
  EXPECT_EQ(ladder[0].exchanges, (std::vector<std::pair<std::string, int64_t>>{{"B", 100}}));
  // Had A's row been removed, B would sit at index 0 and this update would count as past the end
  // instead of reaching B's row.
  book.apply(bid(1, Op::Update, "C", 10.00));  // still position 1: B's row
  EXPECT_EQ(book.bids.find(1)->market_maker, "C");
  // The update replaced B's price as well as its maker, and A at 10.02 is still hidden, so 10.00
  // is the best that shows.
  EXPECT_EQ(book.best_bid(), 10.00);
}

// An insert into a full side drops the last row: a shifting side never holds more than the
// feed ever accepts for a position.
TEST(RowModels, ShiftKeepsAtMostTheRowLimitPerSide) {
  DepthBook book("AAPL", RowModel::Shift);
  // Fills the side exactly to the limit with R0, R1 and so on, so that the next insert is the
  // first that has to push a row out.
  for (int32_t i = 0; i < kMaxRowsPerSide; ++i) {
    book.apply(bid(i, Op::Insert, "R" + std::to_string(i)));
  }
  book.apply(bid(0, Op::Insert, "TOP"));
  // This position is one past the last index of a full side, so the row does not stay. With a
  // limit of 5, for example, TOP turns R0..R4 into TOP, R0..R3, and PAST leaves that unchanged.
  book.apply(bid(kMaxRowsPerSide, Op::Insert, "PAST"));
  ASSERT_EQ(book.bids.size(), std::size_t(kMaxRowsPerSide));
  EXPECT_EQ(book.bids.find(0)->market_maker, "TOP");
  EXPECT_EQ(book.bids.find(1)->market_maker, "R0");
  // The last index now holds the row that was second to last before TOP came in, hence the limit
  // minus 2 in its name.
  EXPECT_EQ(book.bids.find(kMaxRowsPerSide - 1)->market_maker,
            "R" + std::to_string(kMaxRowsPerSide - 2));
}

struct TwiceCase {
  const char* name;
  std::vector<AggregatedLevel> levels;
  // Empty when no level names a venue twice; otherwise the venue and the price of the level where
  // it repeats.
  std::optional<VenueTwice> want;
};

void PrintTo(const TwiceCase& c, std::ostream* os) { *os << c.name; }

class VenueTwiceTable : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(VenueTwiceTable, FindsTheFirstVenueNamedTwiceInALevel) {
  // Compares whole optionals, so a hit must match in both venue and price. The prices are the same
  // literals on both sides, which makes exact comparison of doubles sound.
  EXPECT_EQ(venue_twice(GetParam().levels), GetParam().want);
}

// The search works within one level: MEMX at 10.0 and again at 9.99 is no hit, while MEMX, ARCA,
// MEMX at 10.0 is. Rows with an empty name do not count as one venue. In the last case BATS at
// 9.99 and EDGX at 9.98 both repeat, and the earlier level in the list wins.
INSTANTIATE_TEST_SUITE_P(
    Levels, VenueTwiceTable,
    ::testing::Values(
        TwiceCase{"no_levels", {}, std::nullopt},
        TwiceCase{"distinct_venues", {{10.0, 300, {{"NSDQ", 200}, {"ARCA", 100}}}}, std::nullopt},
        TwiceCase{"one_venue_twice",
                  {{10.0, 300, {{"MEMX", 200}, {"ARCA", 100}, {"MEMX", 100}}}},
                  VenueTwice{"MEMX", 10.0}},
        TwiceCase{"same_venue_at_two_prices",
                  {{10.0, 100, {{"MEMX", 100}}}, {9.99, 100, {{"MEMX", 100}}}},
                  std::nullopt},
        TwiceCase{
            "unnamed_rows_share_a_price", {{10.0, 200, {{"", 100}, {"", 100}}}}, std::nullopt},
        TwiceCase{"the_first_such_level",
                  {{10.0, 100, {{"IEX", 100}}},
                   {9.99, 200, {{"BATS", 100}, {"BATS", 100}}},
                   {9.98, 200, {{"EDGX", 100}, {"EDGX", 100}}}},
                  VenueTwice{"BATS", 9.99}}),
    [](const auto& info) { return std::string(info.param.name); });

// The comparison is strict: 10.01 against 10.0 is crossed, 10.0 against 10.0 is not. A side
// without a price cannot cross, so a missing bid or ask gives false.
TEST(BookChecks, CrossedIsABidAboveTheAsk) {
  const struct {
    std::optional<double> bid, ask;
    bool crossed;
  } cases[] = {
      {10.01, 10.0, true},         {10.0, 10.0, false},         {9.99, 10.0, false},
      {std::nullopt, 10.0, false}, {10.0, std::nullopt, false}, {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crossed(c.bid, c.ask), c.crossed)
        << c.bid.value_or(-1) << " against " << c.ask.value_or(-1);
  }
}

// Asked of a book holding bids A, B, C at 0..2, in either row model.
struct UnheldCase {
  const char* name;
  DepthUpdate update;
  // True for an update or delete whose position has no row on its own side. Inserts and clears are
  // false, since they need no existing row.
  bool unheld;
};

void PrintTo(const UnheldCase& c, std::ostream* os) { *os << c.name; }

class UnheldRows : public ::testing::TestWithParam<UnheldCase> {};

TEST_P(UnheldRows, AreUpdatesAndDeletesOfPositionsTheBookDoesNotHold) {
  for (RowModel model : {RowModel::Key, RowModel::Shift}) {
    SCOPED_TRACE(row_model_name(model));
    DepthBook book("AAPL", model);
    for (const DepthUpdate& u : three_bids()) book.apply(u);
    // Asked before the update is applied, because the answer is about the book as it stands.
    // Deleting position 2 first, for instance, would make 2 itself unheld.
    EXPECT_EQ(changes_unheld_row(book, GetParam().update), GetParam().unheld);
    // The Key model is left out since it does not count these: it takes an update at 3 as a new
    // row.
    if (model == RowModel::Shift) {
      // The shifting book counts the same rows as past its end.
      book.apply(GetParam().update);
      // The three setup inserts count nothing, and a single change can add to one counter at most,
      // so the sum is 0 or 1.
      EXPECT_EQ(book.past_end_updates + book.past_end_deletes, GetParam().unheld ? 1u : 0u);
    }
  }
}

// The ask update at 0 is unheld although a bid sits at 0, because the ask side is empty. An insert
// at 3 is not, as it brings its own row.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnheldRows,
    ::testing::Values(UnheldCase{"update_held", bid(2, Op::Update, "C"), false},
                      UnheldCase{"delete_held", bid(0, Op::Delete, "A"), false},
                      UnheldCase{"update_past_the_end", bid(3, Op::Update, "D"), true},
                      UnheldCase{"delete_past_the_end", bid(3, Op::Delete, "D"), true},
                      UnheldCase{"update_below_zero", bid(-1, Op::Update, "D"), true},
                      UnheldCase{"update_of_the_other_side", ask(0, Op::Update, "A"), true},
                      UnheldCase{"insert_past_the_end", bid(3, Op::Insert, "D"), false},
                      UnheldCase{"clear", clear(), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quire
