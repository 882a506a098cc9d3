// The market model and depth planning, without a socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "book_replay.hpp"
#include "depth_stream.hpp"
#include "handshake.hpp"
#include "market.hpp"
#include "script.hpp"
#include "stocks.hpp"

namespace quire::sim {
namespace {

using test::apply_keyed;
using test::as_lists;
using test::KeyedBook;
using test::well_ordered;

// One replay setup. num_rows is both the depth asked of the stream and the length the market's
// book is cut to before the two are compared, and venue goes to the stream and to side_book alike,
// so both sides of the comparison cover the same quotes.
struct StreamCase {
  const char* name;
  bool shifting;
  int num_rows;
  const char* venue;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// StreamCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class DepthStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Replays 20000 rows and, whenever the stream has caught up with the market, checks that the
// client's book equals the stream's own and the market's, best price first. After every row
// the client that reads the rows as the stream means them holds no venue twice at one price
// and no locked or crossed book; a client that reads shifting rows as keys soon does.
TEST_P(DepthStreamTest, ReplayedRowsRebuildTheMarketBook) {
  const StreamCase c = GetParam();
  Market market = make_market("AAPL", 18950, 7);
  DepthStream stream;
  stream.num_rows = c.num_rows;
  stream.shifting = c.shifting;
  stream.venue = c.venue;
  // Two clients read the same rows: keyed takes a position as the key of a row, shifted lets an
  // insert or a delete move the rows below it.
  KeyedBook keyed;
  std::array<std::vector<BookRow>, 2> shifted;
  int checkpoints = 0;
  int interior_shifts = 0;
  int keyed_unsound = 0;
  for (int i = 0; i < 20000; ++i) {
    const DepthRow row = next_row(stream, market);
    ASSERT_GE(row.position, 0);
    ASSERT_LT(row.position, c.num_rows);
    // The length is taken before the row is applied, since the question is where the row lands in
    // the side as it stood. With 3 rows held, an insert at 3 or a delete at 2 touches only the
    // tail, while an insert at 2 or a delete at 1 moves other rows and counts as an interior
    // shift.
    const auto held = int32_t(shifted[slot(row.side)].size());
    if ((row.operation == kInsert && row.position < held) ||
        (row.operation == kDelete && row.position < held - 1)) {
      ++interior_shifts;
    }
    apply_keyed(keyed, row);
    apply_row(shifted, row);
    // This holds after every row, also in the middle of a change, so the stream has to update its
    // own book row by row as it hands rows out, not once a change is complete.
    ASSERT_EQ(shifted, stream.book) << "row " << i;
    ASSERT_EQ(test::unsound(shifted), "") << "row " << i;
    // On a stable stream both readings must agree after each row. On a shifting stream the keyed
    // reading is expected to go wrong, so it is only counted, at most once per row, and judged
    // after the loop.
    if (c.shifting) {
      keyed_unsound += test::unsound(test::rows_of(keyed)).empty() ? 0 : 1;
    } else {
      ASSERT_EQ(test::rows_of(keyed), shifted) << "row " << i;
    }
    // Pending rows mean the market has already moved further than the client has been told, so
    // comparing with the market makes sense only once they have run out.
    if (!stream.pending.empty()) continue;
    ++checkpoints;
    for (Side side : {Side::Ask, Side::Bid}) {
      auto want = side_book(market, side, stream.venue);
      // The stream carries no more than num_rows a side, so a deeper market book is cut to that.
      // The size check matters because resize would pad a shorter book with blank rows.
      if (want.size() > std::size_t(c.num_rows)) want.resize(std::size_t(c.num_rows));
      ASSERT_EQ(shifted[slot(side)], want) << "row " << i;
    }
    ASSERT_TRUE(well_ordered(shifted)) << "row " << i;
    if (!c.shifting) {
      // as_lists gives no value when the held positions do not run on without a gap, so this is
      // asserted before the result is dereferenced.
      const auto lists = as_lists(keyed);
      ASSERT_TRUE(lists.has_value()) << "a hole in the keyed book at row " << i;
      ASSERT_EQ(*lists, stream.book) << "row " << i;
    }
  }
  // The comparisons with the market run only at checkpoints. Without this floor a stream that
  // never caught up would pass untested.
  EXPECT_GT(checkpoints, 1000);
  if (c.shifting) {
    EXPECT_GT(interior_shifts, 0) << "shifting streams must insert or delete inside a side";
    EXPECT_GT(keyed_unsound, 100) << "read as keys, shifting rows must show what no book can";
  } else {
    EXPECT_EQ(interior_shifts, 0) << "stable streams insert and delete only at the tail";
  }
}

// The lambda turns each name into the test's suffix, so names must be unique and made of
// characters GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Plans, DepthStreamTest,
                         ::testing::Values(StreamCase{"Stable10", false, 10, ""},
                                           StreamCase{"Stable3", false, 3, ""},
                                           StreamCase{"Stable40", false, 40, ""},
                                           StreamCase{"Shifting10", true, 10, ""},
                                           StreamCase{"Shifting2", true, 2, ""},
                                           StreamCase{"OneVenue", false, 10, "ARCA"},
                                           StreamCase{"OneVenueShifting", true, 10, "NSDQ"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With five rows a side the opening is ten inserts: rows 0 to 4 are bids at positions 0 to 4, rows
// 5 to 9 are asks at positions 0 to 4, so row 7 is the ask at position 2. Round 1 expects the same
// from a market that has moved on in the meantime.
TEST(DepthStream, FirstRowsAreInsertsBidsFirstAndAResetRebuilds) {
  Market market = make_market("MSFT", 41520, 3);
  DepthStream stream;
  stream.num_rows = 5;
  for (int round = 0; round < 2; ++round) {
    std::vector<DepthRow> opening;
    for (int i = 0; i < 10; ++i) opening.push_back(next_row(stream, market));
    for (std::size_t i = 0; i < opening.size(); ++i) {
      EXPECT_EQ(opening[i].operation, kInsert) << "round " << round << " row " << i;
      EXPECT_EQ(opening[i].side, i < 5 ? Side::Bid : Side::Ask);
      EXPECT_EQ(opening[i].position, int32_t(i % 5));
    }
    // These rows take the book away from its opening state and may stop in the middle of a change.
    // Round 1 then also fails if reset leaves old pending rows ahead of the new opening.
    for (int i = 0; i < 300; ++i) (void)next_row(stream, market);
    // A reset empties both sides at once and sends no deletes; the next rows are plain inserts. A
    // client that kept its old rows would therefore insert on top of them.
    reset(stream);
    EXPECT_TRUE(stream.book[0].empty() && stream.book[1].empty());
  }
}

// A failure found with a fixed seed can be replayed only while the rows depend on nothing but the
// seed. The second check makes sure the seed is used at all.
TEST(DepthStream, SameSeedSameRows) {
  auto rows = [](uint64_t seed) {
    Market market = make_market("TSLA", 24815, seed);
    DepthStream stream;
    std::vector<DepthRow> out;
    for (int i = 0; i < 2000; ++i) out.push_back(next_row(stream, market));
    return out;
  };
  EXPECT_EQ(rows(11), rows(11));
  EXPECT_NE(rows(11), rows(12));
}

// One change of a side. expected pins the rows and their order, not just the book they lead to,
// because a client sees the book between any two of them.
struct PlanCase {
  const char* name;
  std::vector<BookRow> from;
  std::vector<BookRow> to;
  bool shifting;
  std::vector<DepthRow> expected;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanSideTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanSideTest, RowsCarryOneBookToTheOther) {
  const PlanCase& c = GetParam();
  const auto rows = plan_side(c.from, c.to, Side::Bid, c.shifting, 3);
  // The table check and the replay below are independent: if the planner and an expected entry
  // were wrong in the same way, replaying the rows would still miss the target book or pass
  // through an unsound one.
  EXPECT_EQ(rows, c.expected);
  std::array<std::vector<BookRow>, 2> book;
  book[slot(Side::Bid)] = c.from;
  for (const auto& row : rows) {
    apply_row(book, row);
    // The order of updates decides this. In NewBestStable, writing from the top gives N B C, then
    // N A C, then N A B. Writing from the bottom would start with N A's neighbour twice, as A B B,
    // which shows ARCA two times at 999.
    EXPECT_EQ(test::unsound(book), "") << "after " << row.position << " " << row.operation;
  }
  EXPECT_EQ(book[slot(Side::Bid)], c.to);
}

// Bids fall in price in the order kN 1001, kA 1000, kB 999, kC 998, and each has its own venue, so
// a sorted side lists them in that order.
const BookRow kA{"NSDQ", 1000, 100};
const BookRow kB{"ARCA", 999, 200};
const BookRow kC{"IEX", 998, 300};
const BookRow kN{"BATS", 1001, 400};

// The same change costs different rows in the two modes. For a new best bid the stable plan
// rewrites all three positions, while the shifting plan deletes the tail and inserts at 0; the
// delete comes first, so the side never holds four rows. Delete rows carry the price and size of
// the row they remove. AllGone deletes from the tail up, so no remaining row changes its position.
INSTANTIATE_TEST_SUITE_P(Cases, PlanSideTest,
                         ::testing::Values(PlanCase{"EmptyToThree",
                                                    {},
                                                    {kA, kB, kC},
                                                    false,
                                                    {{0, kInsert, Side::Bid, "NSDQ", 1000, 100},
                                                     {1, kInsert, Side::Bid, "ARCA", 999, 200},
                                                     {2, kInsert, Side::Bid, "IEX", 998, 300}}},
                                           PlanCase{"NewBestStable",
                                                    {kA, kB, kC},
                                                    {kN, kA, kB},
                                                    false,
                                                    {{0, kUpdate, Side::Bid, "BATS", 1001, 400},
                                                     {1, kUpdate, Side::Bid, "NSDQ", 1000, 100},
                                                     {2, kUpdate, Side::Bid, "ARCA", 999, 200}}},
                                           PlanCase{"NewBestShifting",
                                                    {kA, kB, kC},
                                                    {kN, kA, kB},
                                                    true,
                                                    {{2, kDelete, Side::Bid, "IEX", 998, 300},
                                                     {0, kInsert, Side::Bid, "BATS", 1001, 400}}},
                                           // The tail goes first: updating position 1
                                           // first would show IEX twice for a moment.
                                           PlanCase{"MiddleGoneStable",
                                                    {kA, kB, kC},
                                                    {kA, kC},
                                                    false,
                                                    {{2, kDelete, Side::Bid, "IEX", 998, 300},
                                                     {1, kUpdate, Side::Bid, "IEX", 998, 300}}},
                                           // Rows moving up are rewritten from the bottom.
                                           PlanCase{"TopGoneStable",
                                                    {kA, kB, kC},
                                                    {kB, kC},
                                                    false,
                                                    {{2, kDelete, Side::Bid, "IEX", 998, 300},
                                                     {1, kUpdate, Side::Bid, "IEX", 998, 300},
                                                     {0, kUpdate, Side::Bid, "ARCA", 999, 200}}},
                                           PlanCase{"TopGoneShifting",
                                                    {kA, kB, kC},
                                                    {kB, kC},
                                                    true,
                                                    {{0, kDelete, Side::Bid, "NSDQ", 1000, 100}}},
                                           // A new row between kept ones: the deletes come
                                           // first, then the insert where it belongs.
                                           PlanCase{"GoneAndNewShifting",
                                                    {kN, kA, kC},
                                                    {kN, kB, kC},
                                                    true,
                                                    {{1, kDelete, Side::Bid, "NSDQ", 1000, 100},
                                                     {1, kInsert, Side::Bid, "ARCA", 999, 200}}},
                                           PlanCase{"MiddleGoneShifting",
                                                    {kA, kB, kC},
                                                    {kA, kC},
                                                    true,
                                                    {{1, kDelete, Side::Bid, "ARCA", 999, 200}}},
                                           PlanCase{"SizeOnly",
                                                    {kA, kB},
                                                    {kA, BookRow{"ARCA", 999, 700}},
                                                    true,
                                                    {{1, kUpdate, Side::Bid, "ARCA", 999, 700}}},
                                           PlanCase{"Unchanged", {kA, kB}, {kA, kB}, false, {}},
                                           PlanCase{"AllGone",
                                                    {kA, kB},
                                                    {},
                                                    false,
                                                    {{1, kDelete, Side::Bid, "ARCA", 999, 200},
                                                     {0, kDelete, Side::Bid, "NSDQ", 1000, 100}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Market, TradesPrintAtOrBetweenTheInsideQuotes) {
  Market market = make_market("NVDA", 12875, 5);
  Rng rng{99};
  int between = 0;
  for (int i = 0; i < 5000; ++i) {
    step(market);
    const auto bids = side_book(market, Side::Bid);
    const auto asks = side_book(market, Side::Ask);
    // One side may be empty, and then only the other bounds the price. With both empty there would
    // be nothing to check the trade against.
    ASSERT_FALSE(bids.empty() && asks.empty());
    const Trade t = make_trade(market, rng);
    ASSERT_GT(t.size, 0);
    ASSERT_FALSE(t.exchange.empty());
    if (!bids.empty()) {
      ASSERT_GE(t.price_ticks, bids.front().price_ticks) << i;
    }
    if (!asks.empty()) {
      ASSERT_LE(t.price_ticks, asks.front().price_ticks) << i;
    }
    const bool at_bid = !bids.empty() && t.price_ticks == bids.front().price_ticks;
    const bool at_ask = !asks.empty() && t.price_ticks == asks.front().price_ticks;
    // A print at neither inside quote has to be reported by FINRA. An empty side cannot match, so
    // with no bids a print below the best ask also counts as between.
    if (!at_bid && !at_ask) {
      ++between;
      EXPECT_EQ(t.exchange, "FINRA");
    }
  }
  // The venue check above runs only for prints between the quotes, so at least one must have
  // occurred.
  EXPECT_GT(between, 0);
}

// A client that follows a depth stream sees every print at or between the bid and the ask it
// holds at that moment, also while the rows of a change are still on their way.
TEST(Market, TradesFallWithinTheSpreadADepthClientHolds) {
  for (const bool shifting : {false, true}) {
    SCOPED_TRACE(shifting ? "shifting" : "stable");
    Market market = make_market("AAPL", 18950, 3);
    // No session runs here to register a client, so the count is set by hand. It tells the market
    // that someone follows its depth, which the previous test leaves unset.
    market.depth_subscribers = 1;
    DepthStream stream;
    stream.num_rows = 20;
    stream.shifting = shifting;
    std::array<std::vector<BookRow>, 2> held;
    Rng rng{17};
    int prints = 0;
    for (int i = 0; i < 30000; ++i) {
      apply_row(held, next_row(stream, market));
      // A print is tried on every fifth row whether or not the stream has rows pending, so prints
      // also fall in the middle of changes.
      if (i % 5 != 0) continue;
      const auto& bids = held[slot(Side::Bid)];
      const auto& asks = held[slot(Side::Ask)];
      // The opening sends bids before asks, so the earliest tries find no ask to compare with and
      // are skipped.
      if (bids.empty() || asks.empty()) continue;
      // Mid-change a keyed side is not sorted: look at every row.
      const auto by_price = [](const BookRow& a, const BookRow& b) {
        return a.price_ticks < b.price_ticks;
      };
      // The highest bid and the lowest ask held are the tightest bounds the client could apply.
      // Both sides are known to hold rows here, so the iterators can be dereferenced.
      const int64_t bid = std::max_element(bids.begin(), bids.end(), by_price)->price_ticks;
      const int64_t ask = std::min_element(asks.begin(), asks.end(), by_price)->price_ticks;
      const Trade t = make_trade(market, rng);
      ASSERT_GE(t.price_ticks, bid) << "row " << i;
      ASSERT_LE(t.price_ticks, ask) << "row " << i;
      ++prints;
    }
    // 30000 rows give 6000 tries, so this allows fewer than 1000 of them to be skipped for an
    // empty side.
    EXPECT_GT(prints, 5000);
  }
}

// A step may move the bid by one tick or leave it, never further. The range kept in low and high
// shows that it moves at all, since a frozen price would meet the first check.
TEST(Market, PriceWalksInWholeTicks) {
  Market market = make_market("KO", 6120, 1);
  int64_t low = market.bid_ticks, high = market.bid_ticks;
  for (int i = 0; i < 20000; ++i) {
    const int64_t before = market.bid_ticks;
    step(market);
    ASSERT_LE(std::llabs(market.bid_ticks - before), 1);
    low = std::min(low, market.bid_ticks);
    high = std::max(high, market.bid_ticks);
  }
  EXPECT_LT(low, high);
}

// long_names lists the expected matches in the order find_contracts returns them; an empty list
// means that nothing may match.
struct LookupCase {
  const char* symbol;
  const char* sec_type;
  const char* currency;
  std::vector<std::string> long_names;
};

// This suite has no name generator, so its tests are numbered, and this text is what tells a
// failing case apart.
void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.symbol << " " << c.sec_type << " " << c.currency;
}

class StockLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(StockLookupTest, FindsTheListedContracts) {
  const LookupCase& c = GetParam();
  tws::Contract wanted;
  wanted.symbol = c.symbol;
  wanted.sec_type = c.sec_type;
  // The exchange is the same in every case, so only symbol, security type and currency decide the
  // outcome here.
  wanted.exchange = "SMART";
  wanted.currency = c.currency;
  std::vector<std::string> names;
  for (const StockInfo* s : find_contracts(wanted)) names.emplace_back(s->long_name);
  EXPECT_EQ(names, c.long_names);
}

// BP stands for two listings, and the ADR must come first because the lists are compared in order.
// The misses change one key at a time from a listed stock: an unknown symbol, OPT for STK, EUR for
// USD, and lower case, which shows that symbols match case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Table, StockLookupTest,
    ::testing::Values(LookupCase{"AAPL", "STK", "USD", {"APPLE INC"}},
                      LookupCase{"BP", "STK", "USD", {"BP PLC-SPONS ADR", "BP PLC"}},
                      LookupCase{"SPY", "STK", "USD", {"SPDR S&P 500 ETF TRUST"}},
                      LookupCase{"ZZZZ", "STK", "USD", {}}, LookupCase{"AAPL", "OPT", "USD", {}},
                      LookupCase{"AAPL", "STK", "EUR", {}}, LookupCase{"aapl", "STK", "USD", {}}));

TEST(Stocks, DetailsCarryTheTableTextsAndOneMarketRulePerExchange) {
  for (const StockInfo& s : stock_table()) {
    const tws::ContractDetails d = make_contract_details(s, "20261215");
    EXPECT_EQ(d.long_name, s.long_name);
    EXPECT_EQ(d.industry, s.industry);
    EXPECT_EQ(d.category, s.category);
    EXPECT_EQ(d.contract.con_id, s.con_id);
    const auto commas = [](const std::string& t) { return std::count(t.begin(), t.end(), ','); };
    // Equal comma counts stand for lists of equal length: three exchanges have two commas, so
    // three rule ids are needed. The ids belong to the exchanges by place, and a missing one would
    // shift the rest.
    EXPECT_EQ(commas(d.market_rule_ids), commas(d.valid_exchanges)) << s.symbol;
    // The hours are built from the day passed in and open and close on that same day, 04:00 to
    // 20:00, for each stock in the table.
    EXPECT_EQ(d.trading_hours, "20261215:0400-20261215:2000");
  }
}

// answer is empty when the two ranges share no version.
struct VersionCase {
  int client_min, client_max, server_max;
  std::optional<int> answer;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.client_min << ".." << c.client_max << " vs " << c.server_max;
}

class NegotiationTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(NegotiationTest, AnswersTheHighestCommonVersion) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(negotiate_version(c.client_min, c.client_max, c.server_max), c.answer);
}

// The answer is the lower of client_max and server_max: 193 against 176 gives 176, and 140 against
// 176 gives 140. There is none when client_min exceeds server_max, as with 177 against 176. The
// server also has a floor: 90..99 is refused although it lies below 176, while 90..120 still gets
// 120.
INSTANTIATE_TEST_SUITE_P(
    Table, NegotiationTest,
    ::testing::Values(VersionCase{100, 176, 176, 176}, VersionCase{100, 193, 176, 176},
                      VersionCase{100, 193, 150, 150}, VersionCase{100, 140, 176, 140},
                      VersionCase{177, 193, 176, std::nullopt},
                      VersionCase{90, 99, 176, std::nullopt}, VersionCase{90, 120, 176, 120},
                      VersionCase{150, 176, 149, std::nullopt}));

TEST(Handshake, ConnectionTimeIsNewYorkStandardTime) {
  // 2026-12-15 17:04:05 UTC is 12:04:05 in New York standard time.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1797354245));
  // Standard time is five hours behind UTC, so 17:04:05 becomes 12:04:05. Both zones are on the
  // same date at that moment.
  EXPECT_EQ(connection_time(t), "20261215 12:04:05 EST");
  EXPECT_EQ(trading_day(t), "20261215");
}

// error is the whole expected message, line number included, so rewording a parser message means
// changing this table too.
struct ScriptCase {
  const char* name;
  const char* text;
  const char* error;  // empty: parses
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptParseTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptParseTest, AcceptsOrNamesTheLine) {
  const ScriptCase& c = GetParam();
  auto parsed = parse_script(c.text);
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(parsed.ok()) << parsed.error();
  } else {
    // This has to be an ASSERT, because the next line reads error(), which has meaning only after
    // a failed parse.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptParseTest,
    ::testing::Values(
        ScriptCase{"Valid", "# c\non reqMktDepth AAPL\n13|1|$ID|0|NSDQ|0|1|1.5|3|1|\nclose\n", ""},
        ScriptCase{"CrLf", "on startApi\r\n4|2|-1|2104|ok||\r\n", ""},
        ScriptCase{"NoTrailingBar", "on reqMktDepth\n13|1|$ID\n",
                   "script line 2: a message line must end in '|'"},
        ScriptCase{"MessageFirst", "13|1|$ID|\n", "script line 1: a message before any 'on' line"},
        ScriptCase{"UnknownTrigger", "on reqFoo\n", "script line 1: unknown trigger 'reqFoo'"},
        ScriptCase{"ExtraWords", "on reqMktDepth AAPL MSFT\n",
                   "script line 1: unexpected text 'MSFT'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Block 0 asks for AAPL and block 1 names no symbol, so it takes any. MSFT passes over block 0 and
// gets 1, AAPL then gets 0, and a second AAPL finds both used and gets npos.
TEST(Script, BlocksFireOnceInOrderAndIdsAreSubstituted) {
  auto parsed =
      parse_script("on reqMktDepth AAPL\n4|2|$ID|1|a$ID$ID||\non reqMktDepth\n52|1|$ID|\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Script& script = *parsed;
  std::vector<bool> used(script.blocks.size(), false);
  struct Step {
    const char* symbol;
    std::size_t block;
  };
  for (const Step step : {Step{"MSFT", 1}, Step{"AAPL", 0}, Step{"AAPL", std::string::npos}}) {
    const std::size_t at = find_block(script, used, "reqMktDepth", step.symbol);
    EXPECT_EQ(at, step.block) << step.symbol;
    // The used flags belong to the caller. find_block only reads them to skip spent blocks, so a
    // block fires once only if it is marked here.
    if (at != std::string::npos) used[at] = true;
  }
  // Each $ID is replaced, also inside a field and twice in a row, so a$ID$ID becomes a1717. The
  // payload separates its fields with NUL bytes, which are turned back into bars to compare it
  // with readable text.
  std::string payload = scripted_payload(script.blocks[0].steps[0], "17");
  std::replace(payload.begin(), payload.end(), '\0', '|');
  EXPECT_EQ(payload, std::string("4|2|17|1|a1717||"));
  // Both blocks are free again here, so the trigger alone rules them out: a matching symbol is not
  // enough.
  EXPECT_EQ(find_block(script, std::vector<bool>(2, false), "reqTickByTickData", "AAPL"),
            std::string::npos);
}

}  // namespace
}  // namespace quire::sim
