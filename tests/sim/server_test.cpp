// The simulator as a child process on 127.0.0.1, driven through our own codec.

#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "book_replay.hpp"
#include "depth_stream.hpp"
#include "market.hpp"
#include "sim_process.hpp"
#include "stocks.hpp"
#include "wire_client.hpp"

namespace quire::sim {
namespace {

using test::SimProcess;
using test::WireClient;

// Starts the simulator with these arguments. A failed start is recorded as a non-fatal failure and
// gives null, because the fatal ASSERT macros cannot be used in a function that returns a value.
// Each caller therefore has to stop on null itself, with ASSERT_TRUE(sim).
std::unique_ptr<SimProcess> start_sim(const std::vector<std::string>& args) {
  auto sim = SimProcess::start(args);
  EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error());
  return sim.ok() ? std::move(sim).value() : nullptr;
}

// Gives a pointer to the T held in the message, or null both for an empty optional and for a
// message of another type. The pointer looks into the caller's optional, so it must not be used
// after that optional is gone or reassigned.
template <class T>
const T* as(const std::optional<tws::ServerMessage>& m) {
  return m ? std::get_if<T>(&*m) : nullptr;
}

// Next message that is not a connection-wide notice (id -1).
std::optional<tws::ServerMessage> next_for_request(WireClient& client) {
  while (true) {
    auto m = client.next();
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    // Two different ends give the same empty result: a read error, which the line above has
    // already recorded as a failure, and an orderly close by the server, which is no failure here.
    // Loops can thus treat an empty result as the end of the connection.
    if (!m.ok() || !m->has_value()) return std::nullopt;
    const auto* error = as<tws::ErrorMessage>(*m);
    if (error != nullptr && error->id == -1) continue;
    return std::move(m).value();
  }
}

// Turns a wire row into the integer form the model uses, so rows can be compared exactly. The
// price becomes cents, 189.52 giving 18952. It is rounded, not truncated, because a decimal price
// times 100 can land a hair below the whole number in floating point.
DepthRow to_row(const tws::MarketDepthL2& m) {
  return {m.position,          m.operation, m.side, m.market_maker, std::llround(m.price * 100.0),
          std::llround(m.size)};
}

// ---- handshake ---------------------------------------------------------------------------

struct HandshakeCase {
  const char* name;
  int client_min, client_max;
  const char* server_version;  // --server-version
  int answer;                  // 0: the server closes
};

// GoogleTest finds this overload through the namespace of its argument and uses it to name the
// case in failure output. Without it the struct would be printed as raw bytes.
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, NegotiatesAndGreets) {
  const HandshakeCase& c = GetParam();
  auto sim = start_sim({"--server-version", c.server_version});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.connect(sim->port()).ok());
  auto hello = client.hello(c.client_min, c.client_max);
  ASSERT_TRUE(hello.ok()) << hello.error();
  // A refusal is not a read error: hello() still succeeds but holds no value, which is why ok() is
  // asserted before this branch for all cases.
  if (c.answer == 0) {
    EXPECT_FALSE(hello->has_value()) << "expected the server to close";
    return;
  }
  ASSERT_TRUE(hello->has_value());
  EXPECT_EQ((*hello)->server_version, c.answer);
  const std::string& time = (*hello)->connection_time;
  // Eight digits of date, a space, eight characters of time and the four of " EST" make 21, as in
  // "20261216 09:30:00 EST".
  ASSERT_EQ(time.size(), 21u) << time;
  EXPECT_EQ(time.substr(8, 1), " ");
  EXPECT_EQ(time.substr(17), " EST");

  client.send(tws::StartApi{3, ""});
  std::vector<std::string> kinds;
  while (kinds.size() < 5) {
    // Reads with next() and not with next_for_request(), which would drop the three notices of id
    // -1 that belong to the expected greeting.
    auto m = client.next();
    ASSERT_TRUE(m.ok() && m->has_value());
    if (const auto* a = as<tws::ManagedAccounts>(*m)) kinds.push_back("accounts " + a->accounts);
    if (const auto* n = as<tws::NextValidId>(*m))
      kinds.push_back("next " + std::to_string(n->order_id));
    if (const auto* e = as<tws::ErrorMessage>(*m)) {
      EXPECT_EQ(e->id, -1);
      kinds.push_back("notice " + std::to_string(e->code));
    }
  }
  // Comparing the whole list checks the order as well as the content: accounts, next order id,
  // then the three notices.
  EXPECT_EQ(kinds, (std::vector<std::string>{"accounts DU1234567", "next 1", "notice 2104",
                                             "notice 2106", "notice 2158"}));
}

// The agreed version is the lower of the client's maximum and the server's version, provided it
// lies in the client's range: 100 to 193 against 150 gives 150, and 100 to 140 against 176 gives
// 140. With a minimum of 177 against 176, or a maximum of 99, no version is agreed and the server
// closes.
INSTANTIATE_TEST_SUITE_P(Versions, HandshakeTest,
                         ::testing::Values(HandshakeCase{"Ours", 100, 176, "176", 176},
                                           HandshakeCase{"NewerClient", 100, 193, "176", 176},
                                           HandshakeCase{"OlderServer", 100, 193, "150", 150},
                                           HandshakeCase{"OlderClient", 100, 140, "176", 140},
                                           HandshakeCase{"ClientTooNew", 177, 193, "176", 0},
                                           HandshakeCase{"ClientTooOld", 90, 99, "176", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Handshake, ClientIdInUseGets326ThenClose) {
  auto sim = start_sim({"--ids-in-use", "7,8"});
  ASSERT_TRUE(sim);
  struct Case {
    int32_t client_id;
    bool refused;
  };
  WireClient holder;  // keeps id 9 live, so a second 9 is refused too
  ASSERT_TRUE(holder.open(sim->port(), 9).ok());
  // Ids 7 and 8 are refused because of the command line, 9 because the holder is still connected,
  // and 10 is free. The holder must stay in scope for the whole loop, or 9 would no longer be
  // taken.
  for (const Case c : {Case{7, true}, Case{8, true}, Case{9, true}, Case{10, false}}) {
    WireClient client;
    ASSERT_TRUE(client.connect(sim->port()).ok());
    auto hello = client.hello(100, 176);
    ASSERT_TRUE(hello.ok() && hello->has_value()) << "the handshake completes first";
    client.send(tws::StartApi{c.client_id, ""});
    // The refusal carries id -1, so next_for_request() would skip it as a connection notice. The
    // plain next() is needed to see it.
    auto first = client.next();
    ASSERT_TRUE(first.ok() && first->has_value());
    if (!c.refused) {
      // For a free id the accounts message opens the greeting, so the first message alone tells
      // acceptance from refusal.
      EXPECT_NE(as<tws::ManagedAccounts>(*first), nullptr) << c.client_id;
      continue;
    }
    const auto* error = as<tws::ErrorMessage>(*first);
    ASSERT_NE(error, nullptr) << c.client_id;
    EXPECT_EQ(error->id, -1);
    EXPECT_EQ(error->code, 326);
    EXPECT_EQ(error->message,
              "Unable connect as the client id is already in use. Retry with a unique client id.");
    // A result that is ok but empty means an orderly close. A read error, or one more message
    // after 326, fails the test.
    auto after = client.next();
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value()) << "the socket must close after 326";
  }
}

// Despite the name of the flag, the hello is still answered. The close shows at the first read
// after StartApi, where a normal session would send its accounts. The helper that skips notices is
// not used, since even a notice would break the silence.
TEST(Handshake, CloseOnHandshakeSaysNothing) {
  auto sim = start_sim({"--close-on-handshake"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.connect(sim->port()).ok());
  auto hello = client.hello(100, 176);
  ASSERT_TRUE(hello.ok() && hello->has_value());
  client.send(tws::StartApi{1, ""});
  auto m = client.next_payload();
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->has_value());
}

// ---- contract details --------------------------------------------------------------------

struct DetailsCase {
  const char* symbol;
  int server_version;
  std::vector<std::array<std::string, 3>> replies;  // long name, industry, category
  // When true, the reply must be error 200 alone, with no contract data and no end marker.
  bool unknown;
};

void PrintTo(const DetailsCase& c, std::ostream* os) {
  *os << c.symbol << " at " << c.server_version;
}

class ContractDetailsTest : public ::testing::TestWithParam<DetailsCase> {};

// Sends the request under test as 41 and a known symbol as 42 straight after it, then collects
// what arrives until the first data for 42. Anything for 41 that came before that point has been
// checked by then, so the collected replies can be compared as a complete list.
TEST_P(ContractDetailsTest, RepliesThenEndOrError200) {
  const DetailsCase& c = GetParam();
  auto sim = start_sim({"--server-version", std::to_string(c.server_version)});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  // Makes sure the session runs at the version of the case, so the 163 and 120 cases exercise
  // those versions and not 176.
  EXPECT_EQ(client.server_version, c.server_version);
  client.send(tws::ReqContractDetails{41, test::stock(c.symbol)});
  client.send(tws::ReqContractDetails{42, test::stock("AAPL")});  // proves nothing else came
  std::vector<std::array<std::string, 3>> replies;
  while (true) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    if (const auto* d = as<tws::ContractData>(m)) {
      if (d->req_id == 42) break;
      ASSERT_EQ(d->req_id, 41);
      EXPECT_EQ(d->details.contract.symbol, c.symbol);
      EXPECT_EQ(d->details.contract.sec_type, "STK");
      EXPECT_DOUBLE_EQ(d->details.min_tick, 0.01);
      replies.push_back({d->details.long_name, d->details.industry, d->details.category});
    } else if (const auto* e = as<tws::ContractDataEnd>(m)) {
      EXPECT_FALSE(c.unknown) << "no end marker after error 200";
      // The loop breaks at the data for 42, before the end marker of 42 is read, so an end marker
      // seen here can only belong to 41.
      EXPECT_EQ(e->req_id, 41);
    } else if (const auto* err = as<tws::ErrorMessage>(m)) {
      EXPECT_TRUE(c.unknown);
      EXPECT_EQ(err->id, 41);
      EXPECT_EQ(err->code, 200);
      EXPECT_EQ(err->message, "No security definition has been found for the request");
    } else {
      ADD_FAILURE() << "unexpected message";
    }
  }
  // Compares count and order too: BP must give the ADR first and then the ordinary share, while an
  // unknown symbol must leave the list empty.
  EXPECT_EQ(replies, c.replies);
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, ContractDetailsTest,
    ::testing::Values(DetailsCase{"AAPL", 176, {{"APPLE INC", "Technology", "Computers"}}, false},
                      DetailsCase{"AAPL", 163, {{"APPLE INC", "Technology", "Computers"}}, false},
                      DetailsCase{"AAPL", 120, {{"APPLE INC", "Technology", "Computers"}}, false},
                      DetailsCase{"BP",
                                  176,
                                  {{"BP PLC-SPONS ADR", "Energy", "Oil&Gas"},
                                   {"BP PLC", "Energy", "Oil&Gas"}},
                                  false},
                      DetailsCase{"SPY", 176, {{"SPDR S&P 500 ETF TRUST", "", ""}}, false},
                      DetailsCase{"ZZZZ", 176, {}, true}),
    [](const auto& info) {
      // Test names have to be unique within a suite. AAPL appears three times, so the version is
      // added, giving AAPL_176, AAPL_163 and AAPL_120.
      return std::string(info.param.symbol) + "_" + std::to_string(info.param.server_version);
    });

// ---- market depth ------------------------------------------------------------------------

struct DepthCase {
  const char* name;
  std::vector<std::string> args;
  // Depth asked for on each side. The model is given the same number, since it decides which rows
  // are sent.
  int num_rows;
  uint64_t rows;         // rows the stream sends before it ends (--end-after)
  uint64_t reset_every;  // 317 expected after every this many rows
  uint64_t error_every;  // an error expected after every this many rows
  // Must agree with the presence of --shift in args. It sets the model's rules and decides whether
  // reading positions as keys is expected to work.
  bool shifting;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class DepthTest : public ::testing::TestWithParam<DepthCase> {};

// Replays the stream in lockstep with the simulator's own model (same seed): every row must be
// the model's, and whenever the model has caught up with its market the client's book (keyed
// by position, and as a shifting list) must equal the model's book, best price first.
TEST_P(DepthTest, StreamRebuildsTheSimulatorsBook) {
  const DepthCase& c = GetParam();
  // The random walk: the model below replays it row for row.
  std::vector<std::string> args{"--market", "random", "--seed",      "42",
                                "--rate",   "0",      "--end-after", std::to_string(c.rows)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto sim = start_sim(args);
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  client.send(tws::ReqMktDepth{7, test::stock("AAPL"), c.num_rows, true, ""});

  // The seed and the starting price have to match those of the simulator process. With another
  // seed the model would walk a different market and the row comparison would fail.
  Market market = make_market("AAPL", find_stock("AAPL")->reference_ticks, 42);
  DepthStream model;
  model.num_rows = c.num_rows;
  model.shifting = c.shifting;
  test::KeyedBook keyed;
  std::array<std::vector<BookRow>, 2> shifted;

  // The opening notice is taken before the loop, which would otherwise count it as one of the
  // injected errors and throw off the total checked at the end.
  auto first = next_for_request(client);
  const auto* notice = as<tws::ErrorMessage>(first);
  ASSERT_NE(notice, nullptr) << "the 2152 notice comes first";
  EXPECT_EQ(notice->id, 7);
  EXPECT_EQ(notice->code, 2152);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The list of venues after the prefix is left open.
  EXPECT_EQ(notice->message.rfind("Exchanges - Depth: ", 0), 0u);

  uint64_t rows = 0, resets = 0, errors = 0, checkpoints = 0, keyed_unsound = 0;
  while (rows < c.rows) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value()) << "stream ended early at row " << rows;
    if (const auto* e = as<tws::ErrorMessage>(m)) {
      ASSERT_EQ(e->id, 7);
      if (e->code == 317) {
        ++resets;
        EXPECT_EQ(rows % c.reset_every, 0u);
        // The model and both client books must start again together, because the rows after a 317
        // build the book anew from empty. The market object is left as it is: only the depth state
        // restarts, not the prices.
        reset(model);
        keyed = {};
        shifted = {};
      } else {
        ++errors;
        EXPECT_EQ(rows % c.error_every, 0u);
      }
      // An injected error other than 317 changes no book and does not step the model, so the next
      // row must carry on exactly where the stream was.
      continue;
    }
    const auto* l2 = as<tws::MarketDepthL2>(m);
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(l2->ticker_id, 7);
    EXPECT_TRUE(l2->smart_depth);
    const DepthRow row = to_row(*l2);
    // next_row() advances the model, so it must run exactly once for each received row. One call
    // too many or too few would put every later comparison out of step.
    ASSERT_EQ(row, next_row(model, market)) << "row " << rows;
    ++rows;
    test::apply_keyed(keyed, row);
    apply_row(shifted, row);
    // Read as the stream means them, the rows never show one venue twice at one price or a
    // locked or crossed book; a stable stream reads the same either way.
    ASSERT_EQ(test::unsound(shifted), "") << "row " << rows;
    // Under --shift the keyed reading is supposed to go wrong, so its bad states are counted here
    // rather than asserted. The count is checked after the loop.
    if (c.shifting) {
      keyed_unsound += test::unsound(test::rows_of(keyed)).empty() ? 0 : 1;
    } else {
      ASSERT_EQ(test::rows_of(keyed), shifted) << "row " << rows;
    }
    // While rows are still pending the model is partway through a change. Equality with its book
    // and the order of the levels are asked only once nothing is pending, whereas the soundness
    // check above runs after every row.
    if (!model.pending.empty()) continue;
    ++checkpoints;
    ASSERT_EQ(shifted, model.book) << "row " << rows;
    ASSERT_TRUE(test::well_ordered(shifted)) << "row " << rows;
    if (!c.shifting) {
      const auto lists = test::as_lists(keyed);
      // A keyed book can have a gap, for example positions 0 and 2 without 1, which a list cannot
      // show. The conversion then gives no value, and the stable stream must never end a change in
      // that state.
      ASSERT_TRUE(lists.has_value()) << "hole in the keyed book at row " << rows;
      ASSERT_EQ(*lists, model.book) << "row " << rows;
    }
  }
  // Guards against a run in which the comparisons above were skipped nearly every time and the
  // test passed without proving much.
  EXPECT_GT(checkpoints, 10u);
  // --shift speaks the shifting rules: a client reading positions as keys goes wrong.
  if (c.shifting) {
    EXPECT_GT(keyed_unsound, 100u);
  }
  // The loop stops on the last row, so a reset due right after it is not counted. With 3000 rows
  // and one every 500, 2999 / 500 gives 5, for the resets after rows 500 to 2500, where 3000 / 500
  // would give 6.
  EXPECT_EQ(resets, c.reset_every ? (c.rows - 1) / c.reset_every : 0);
  EXPECT_EQ(errors, c.error_every ? (c.rows - 1) / c.error_every : 0);

  // After the end nothing more comes for id 7.
  client.send(tws::ReqContractDetails{8, test::stock("KO")});
  // The very next message must be the reply for KO. That also rules out a reset or error after the
  // last row, even where the row count is an exact multiple of the interval, as 3000 is of 500.
  auto after = next_for_request(client);
  ASSERT_NE(as<tws::ContractData>(after), nullptr) << "no depth row after the end";
  EXPECT_TRUE(sim->wait_for_line("depth id 7: stream ended after " + std::to_string(c.rows)));
}

// NoticeEvery repeats code 2152, the one the opening notice uses, in the middle of the stream.
// Only 317 may empty the books, so the rows must go on matching the model across it.
INSTANTIATE_TEST_SUITE_P(
    Streams, DepthTest,
    ::testing::Values(DepthCase{"Stable", {}, 10, 3000, 0, 0, false},
                      DepthCase{"FewRows", {}, 3, 2000, 0, 0, false},
                      DepthCase{"Shifting", {"--shift"}, 10, 3000, 0, 0, true},
                      DepthCase{"ResetEvery", {"--reset-every", "500"}, 10, 3000, 500, 0, false},
                      DepthCase{"ErrorEvery", {"--error-every", "700"}, 10, 3000, 0, 700, false},
                      DepthCase{"NoticeEvery",
                                {"--error-every", "400", "--error-code", "2152"},
                                10,
                                2000,
                                0,
                                400,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Depth, OpeningRowsAreInsertsThenUpdates) {
  auto sim = start_sim({"--seed", "5", "--rate", "0", "--end-after", "400"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  client.send(tws::ReqMktDepth{3, test::stock("MSFT"), 5, true, ""});
  std::vector<tws::MarketDepthL2> rows;
  while (rows.size() < 400) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    if (const auto* l2 = as<tws::MarketDepthL2>(m)) rows.push_back(*l2);
  }
  // Every venue quotes at least one level per side at first, so 5 rows per side exist: the
  // book opens with 5 bid inserts, then 5 ask inserts, position by position.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(rows[i].operation, kInsert) << i;
    EXPECT_EQ(rows[i].side, i < 5 ? Side::Bid : Side::Ask) << i;
    // Positions start again at 0 for the asks: the row at index 7 is an ask at position 2.
    EXPECT_EQ(rows[i].position, int32_t(i % 5)) << i;
  }
  const auto updates =
      std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.operation == kUpdate; });
  EXPECT_GT(updates, 200);
}

TEST(Depth, DropAfterClosesTheSocket) {
  auto sim = start_sim({"--seed", "1", "--rate", "0", "--drop-after", "250"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  client.send(tws::ReqMktDepth{4, test::stock("AAPL"), 10, true, ""});
  int rows = 0;
  // The loop ends on the empty result at the close. A read error there would already have failed
  // the test inside the helper, so the drop has to be an orderly close that still delivers all 250
  // rows.
  while (auto m = next_for_request(client)) {
    if (as<tws::MarketDepthL2>(m) != nullptr) ++rows;
  }
  EXPECT_EQ(rows, 250);
  EXPECT_TRUE(sim->wait_for_line("dropped after 250 depth rows"));
}

// Runs two streams on one connection, cancels one and uses two contract requests as barriers. The
// first lets rows already on their way drain; between the first and the second, no row for the
// cancelled id may appear.
TEST(Depth, CancelStopsTheStream) {
  auto sim = start_sim({"--rate", "0"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  client.send(tws::ReqMktDepth{5, test::stock("AAPL"), 10, true, ""});
  client.send(tws::ReqMktDepth{6, test::stock("MSFT"), 10, true, ""});
  int rows5 = 0;
  while (rows5 < 100) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    if (const auto* l2 = as<tws::MarketDepthL2>(m); l2 && l2->ticker_id == 5) ++rows5;
  }
  client.send(tws::CancelMktDepth{5, true});
  client.send(tws::ReqContractDetails{90, test::stock("KO")});
  // Rows sent before the cancel was read may still arrive until the first barrier's reply.
  bool barrier = false;
  while (!barrier) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    barrier = as<tws::ContractDataEnd>(m) != nullptr;
  }
  // From here the cancel is known to have been handled, since the server has answered a request
  // sent after it. Each depth row up to the next end marker must therefore be for id 6.
  client.send(tws::ReqContractDetails{91, test::stock("KO")});
  int rows6 = 0;
  while (true) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    if (as<tws::ContractDataEnd>(m) != nullptr) break;
    if (const auto* l2 = as<tws::MarketDepthL2>(m)) {
      EXPECT_EQ(l2->ticker_id, 6) << "a row for the cancelled request";
      ++rows6;
    }
  }
  EXPECT_TRUE(sim->wait_for_line("cancelMktDepth id 5"));
  // Id 77 was never requested, so cancelling it must be answered with error 310. Request 6 is
  // still live, and the loop below passes over its rows until that error comes.
  client.send(tws::CancelMktDepth{77, true});
  while (true) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    if (const auto* e = as<tws::ErrorMessage>(m)) {
      EXPECT_EQ(e->id, 77);
      EXPECT_EQ(e->code, 310);
      break;
    }
  }
}

TEST(Depth, UnknownSymbolAndUnsupportedVenue) {
  struct Case {
    const char* symbol;
    const char* exchange;
    bool smart;
    int32_t code;
  };
  auto sim = start_sim({});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  int32_t id = 20;
  // The ids run 21, 22, 23, because the counter is raised before use. All three requests share one
  // connection, so a refused request must leave it usable for the next. AAPL on SMART is refused
  // when the smart flag is off, as is the direct venue CBOE.
  for (const Case c : {Case{"ZZZZ", "SMART", true, 200}, Case{"AAPL", "SMART", false, 10092},
                       Case{"AAPL", "CBOE", false, 10092}}) {
    tws::Contract contract = test::stock(c.symbol);
    contract.exchange = c.exchange;
    client.send(tws::ReqMktDepth{++id, contract, 10, c.smart, ""});
    // The error has to be the first message for the request, with no 2152 notice ahead of it.
    auto m = next_for_request(client);
    const auto* e = as<tws::ErrorMessage>(m);
    ASSERT_NE(e, nullptr) << c.symbol << " " << c.exchange;
    EXPECT_EQ(e->id, id);
    EXPECT_EQ(e->code, c.code);
  }
}

TEST(Depth, DirectVenueStreamsLevelOneRows) {
  auto sim = start_sim({"--rate", "0", "--end-after", "50"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  tws::Contract contract = test::stock("AAPL");
  contract.exchange = "ARCA";
  client.send(tws::ReqMktDepth{30, contract, 5, false, ""});
  int rows = 0;
  while (rows < 50) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    // Unlike smart depth, a direct venue sends no opening notice: the first message already has to
    // be a row. Positions stay in 0 to 4 for the 5 rows asked.
    const auto* row = as<tws::MarketDepth>(m);
    ASSERT_NE(row, nullptr) << "direct depth comes as message 12 only";
    EXPECT_EQ(row->ticker_id, 30);
    EXPECT_LT(row->position, 5);
    ++rows;
  }
}

// ---- trades ------------------------------------------------------------------------------

TEST(Trades, PrintsAreAllLastWithinTheBook) {
  auto sim = start_sim({"--seed", "3", "--rate", "0", "--trade-rate", "0"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  tws::ReqTickByTickData req{12, test::stock("NVDA"), "AllLast", 0, false};
  client.send(req);
  int prints = 0;
  while (prints < 500) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    const auto* t = as<tws::TickByTickLast>(m);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->req_id, 12);
    // In the TWS protocol tick type 2 marks AllLast prints, and 1 would mark Last.
    EXPECT_EQ(t->tick_type, 2);
    EXPECT_GT(t->time, 1700000000);
    EXPECT_GT(t->price, 0.0);
    // The price must be a whole number of cents. The comparison tolerates the last few bits of
    // floating-point error left by the multiplication.
    EXPECT_DOUBLE_EQ(t->price * 100.0, std::round(t->price * 100.0));
    EXPECT_GT(t->size, 0.0);
    EXPECT_FALSE(t->exchange.empty());
    EXPECT_EQ(t->special_conditions, "");
    ++prints;
  }
  client.send(tws::CancelTickByTickData{12});
  client.send(tws::ReqContractDetails{13, test::stock("KO")});
  // The first barrier: prints sent before the server read the cancel are thrown away here. After
  // it, the loop below accepts no print at all up to the end marker of the second request.
  while (as<tws::ContractDataEnd>(next_for_request(client)) == nullptr) {
  }
  client.send(tws::ReqContractDetails{14, test::stock("KO")});
  while (true) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(as<tws::TickByTickLast>(m), nullptr) << "a print after the cancel";
    if (as<tws::ContractDataEnd>(m) != nullptr) break;
  }
  EXPECT_TRUE(sim->wait_for_line("cancelTickByTickData id 12"));
}

// The default (structured) market over the wire: depth rows and prints on one connection. After
// every row the client's book is sound and the row kept positions stable; every print falls at
// or between the bid and the ask the client holds when it arrives, and some of them take
// shares out of rows the client sees shrink.
TEST(Trades, StructuredPrintsFallWithinTheBookTheClientHolds) {
  auto sim = start_sim({"--seed", "5", "--rate", "2000", "--trade-rate", "200"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  client.send(tws::ReqMktDepth{7, test::stock("AAPL"), 10, true, ""});
  client.send(tws::ReqTickByTickData{8, test::stock("AAPL"), "AllLast", 0, false});
  std::array<std::vector<BookRow>, 2> held;
  int prints = 0, rows = 0;
  while (prints < 300) {
    auto m = next_for_request(client);
    ASSERT_TRUE(m.has_value()) << "after " << rows << " rows and " << prints << " prints";
    if (const auto* d = as<tws::MarketDepthL2>(m)) {
      const DepthRow row = to_row(*d);
      // Taken before the row is applied, because the rule speaks of the old length. With 9 rows
      // held, an insert may only go to position 9 and a delete may only take position 8; an update
      // may touch any row.
      const auto before = int32_t(held[slot(row.side)].size());
      ASSERT_TRUE(row.operation == kUpdate ||
                  (row.operation == kInsert && row.position == before) ||
                  (row.operation == kDelete && row.position == before - 1))
          << "row " << rows << " off the tail";
      apply_row(held, row);
      ASSERT_EQ(test::unsound(held), "") << "row " << rows;
      ++rows;
      continue;
    }
    const auto* t = as<tws::TickByTickLast>(m);
    if (t == nullptr) continue;  // the 2152 notice
    const auto& bids = held[slot(Side::Bid)];
    const auto& asks = held[slot(Side::Ask)];
    // Until both sides hold a row there is no bid and ask to judge a print against, so such prints
    // are passed over and not counted towards the 300.
    if (bids.empty() || asks.empty()) continue;
    const int64_t price = std::llround(t->price * 100.0);
    // Works in whole cents, so a print exactly at the bid or ask passes. With 18950 bid and 18952
    // ask, 18950, 18951 and 18952 are accepted. The best row is at the front of each side.
    ASSERT_GE(price, bids.front().price_ticks) << "print " << prints;
    ASSERT_LE(price, asks.front().price_ticks) << "print " << prints;
    ++prints;
  }
  EXPECT_GT(rows, prints);
}

// ---- script ------------------------------------------------------------------------------

TEST(Script, SendsExactlyTheScriptedMessages) {
  // mkdtemp() writes the final name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char dir_template[] = "/tmp/quire-sim-script-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/scenario.txt";
  {
    // The inner scope closes the stream, which flushes the file to disk before the simulator is
    // started and reads it.
    std::ofstream out(path);
    // Each "on" line names a request, with an optional symbol, and the lines under it are the
    // replies. $ID is replaced by the id of the request, and a bar ends each field. The
    // tick-by-tick block has no symbol and still answers the request for AAPL. "close" then ends
    // the connection, which is what ends the reading loop.
    out << "# depth for AAPL: two rows and a reset\n"
           "on reqMktDepth AAPL\n"
           "13|1|$ID|0|NSDQ|0|1|189.5|300|1|\n"
           "13|1|$ID|0|ARCA|0|0|189.52|200|1|\n"
           "4|2|$ID|317|Market depth data has been RESET. Please empty deep book contents "
           "before applying any new entries.||\n"
           "\n"
           "on reqContractDetails ZZZZ\n"
           "52|1|$ID|\n"
           "on reqTickByTickData\n"
           "99|$ID|2|1700000000|189.51|100|0|NSDQ||\n"
           "close\n";
  }
  auto sim = start_sim({"--script", path});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  // The order of the requests sets the order of the replies. The tick-by-tick request has to go
  // last, because its block closes the connection.
  client.send(tws::ReqMktDepth{61, test::stock("AAPL"), 10, true, ""});
  client.send(tws::ReqContractDetails{62, test::stock("ZZZZ")});
  client.send(tws::ReqTickByTickData{63, test::stock("AAPL"), "AllLast", 0, false});
  std::vector<tws::ServerMessage> got;
  while (auto m = next_for_request(client)) got.push_back(std::move(*m));
  const std::vector<tws::ServerMessage> want{
      tws::MarketDepthL2{61, 0, "NSDQ", 0, Side::Bid, 189.5, 300, true},
      tws::MarketDepthL2{61, 0, "ARCA", 0, Side::Ask, 189.52, 200, true},
      tws::ErrorMessage{61, 317,
                        "Market depth data has been RESET. Please empty deep book contents "
                        "before applying any new entries.",
                        ""},
      tws::ContractDataEnd{62}, tws::TickByTickLast{63, 2, 1700000000, 189.51, 100, 0, "NSDQ", ""}};
  // Only notices of id -1 are filtered out while reading, so this equality also shows that a
  // scripted depth request gets no 2152 notice of its own.
  EXPECT_EQ(got, want);
  // The file has to go first, since rmdir() removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir_template);
}

}  // namespace
}  // namespace quire::sim
