// The gateway's limits: the rules with a clock of the test's own, then the simulator as a child
// process on 127.0.0.1 keeping them (or not, when an option turns one off).

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "limits.hpp"
#include "options.hpp"
#include "sim_process.hpp"
#include "wire_client.hpp"

namespace quire::sim {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;
using test::WireClient;

const LimitClock::time_point kT0 = LimitClock::time_point{} + 1000h;

// ---- the rules, untimed --------------------------------------------------------------------

struct TickRequest {
  std::string symbol;
  LimitClock::duration at;                   // after kT0
  std::optional<LimitClock::duration> wait;  // nullopt: served
};

struct TickCase {
  const char* name;
  LimitClock::duration interval;
  std::vector<TickRequest> requests;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class TickByTickPacingTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickByTickPacingTest, ServesOnePerSymbolPerInterval) {
  const TickCase& c = GetParam();
  TickByTickPacing pacing;
  for (std::size_t i = 0; i < c.requests.size(); ++i) {
    const TickRequest& r = c.requests[i];
    EXPECT_EQ(take_tick_by_tick(pacing, r.symbol, kT0 + r.at, c.interval), r.wait)
        << "request " << i << " (" << r.symbol << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickByTickPacingTest,
    ::testing::Values(
        TickCase{"FirstRequestIsServed", 15s, {{"AAPL", 0s, std::nullopt}}},
        TickCase{"SecondWithinTheIntervalWaitsForWhatIsLeft",
                 15s,
                 {{"AAPL", 0s, std::nullopt}, {"AAPL", 9s, 6s}}},
        TickCase{"OneTickBeforeTheEndStillWaits",
                 15s,
                 {{"AAPL", 0s, std::nullopt},
                  {"AAPL", 15s - LimitClock::duration(1), LimitClock::duration(1)}}},
        TickCase{"AtTheEndOfTheIntervalIsServed",
                 15s,
                 {{"AAPL", 0s, std::nullopt}, {"AAPL", 15s, std::nullopt}}},
        TickCase{"OtherSymbolsKeepTheirOwnInterval",
                 15s,
                 {{"AAPL", 0s, std::nullopt},
                  {"MSFT", 1s, std::nullopt},
                  {"AAPL", 2s, 13s},
                  {"MSFT", 3s, 13s}}},
        // AAPL, MSFT, AAPL again 9 s later: the refusal does not move the interval, so the
        // retry at 15 s is served and the next interval starts there.
        TickCase{"ARefusalDoesNotStartAnInterval",
                 15s,
                 {{"AAPL", 0s, std::nullopt},
                  {"MSFT", 4s, std::nullopt},
                  {"AAPL", 9s, 6s},
                  {"AAPL", 14s, 1s},
                  {"AAPL", 15s, std::nullopt},
                  {"AAPL", 16s, 14s}}},
        TickCase{
            "ZeroIntervalIsNoLimit", 0s, {{"AAPL", 0s, std::nullopt}, {"AAPL", 0s, std::nullopt}}},
        TickCase{
            "ATunedInterval",
            500ms,
            {{"AAPL", 0s, std::nullopt}, {"AAPL", 400ms, 100ms}, {"AAPL", 500ms, std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  const char* name;
  uint32_t per_second;
  // Bursts of messages: how many arrive at the same moment, and when (after kT0).
  std::vector<std::pair<int, LimitClock::duration>> bursts;
  std::vector<int> served;  // of each burst
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class MessageRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(MessageRateTest, ServesAtMostTheRateInAnySecond) {
  const RateCase& c = GetParam();
  MessageRate rate;
  ASSERT_EQ(c.bursts.size(), c.served.size());
  for (std::size_t b = 0; b < c.bursts.size(); ++b) {
    int served = 0;
    for (int i = 0; i < c.bursts[b].first; ++i) {
      if (take_message(rate, kT0 + c.bursts[b].second, c.per_second)) ++served;
    }
    EXPECT_EQ(served, c.served[b]) << "burst " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageRateTest,
    ::testing::Values(
        RateCase{"FiftyAtOnceAreServed", 50, {{50, 0s}}, {50}},
        RateCase{"TheFiftyFirstIsNot", 50, {{51, 0s}}, {50}},
        // The window slides: what was served 0.6 s ago still counts, a second ago no longer.
        RateCase{"TheWindowSlides",
                 50,
                 {{30, 0ms}, {30, 400ms}, {30, 999ms}, {30, 1000ms}, {30, 1400ms}},
                 {30, 20, 0, 30, 20}},
        // Refused messages do not count: a client that keeps sending gets through once the
        // served ones are a second old.
        RateCase{"RefusalsDoNotCount", 50, {{60, 0ms}, {100, 500ms}, {10, 1000ms}}, {50, 0, 10}},
        RateCase{"ATunedRate", 3, {{5, 0ms}, {5, 1000ms}}, {3, 3}},
        RateCase{"ZeroIsNoLimit", 0, {{1000, 0ms}}, {1000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MaxRows, CapsWhatIsAskedOnlyWhenSet) {
  struct Case {
    int asked;
    uint32_t max_rows;
    int served;
  };
  for (const Case c :
       {Case{50, 0, 50}, Case{50, 10, 10}, Case{10, 10, 10}, Case{5, 10, 5}, Case{1, 1, 1}}) {
    EXPECT_EQ(rows_served(c.asked, c.max_rows), c.served)
        << c.asked << " asked, --max-rows " << c.max_rows;
  }
}

// ---- the command line ----------------------------------------------------------------------

struct LimitsLineCase {
  std::vector<const char*> args;  // after the program's name
  bool ok;
  double interval;  // when ok
  uint32_t rate;
  uint32_t max_rows;
};

TEST(LimitsCommandLine, RulesAreOnUnlessTurnedOff) {
  const std::vector<LimitsLineCase> cases{
      {{}, true, 15.0, 50, 0},
      {{"--tick-by-tick-interval", "0", "--max-message-rate", "0"}, true, 0.0, 0, 0},
      {{"--tick-by-tick-interval", "0.5", "--max-message-rate", "10", "--max-rows", "10"},
       true,
       0.5,
       10,
       10},
      {{"--tick-by-tick-interval", "-1"}, false, 0, 0, 0},
      {{"--tick-by-tick-interval", "1e300"}, false, 0, 0, 0},
      {{"--max-message-rate", "-5"}, false, 0, 0, 0},
      {{"--max-rows", "0"}, false, 0, 0, 0},
      // A relay keeps no limits of its own, and a recording's rows are as recorded.
      {{"--upstream", "127.0.0.1:1", "--max-message-rate", "10"}, false, 0, 0, 0},
      {{"--upstream", "127.0.0.1:1", "--tick-by-tick-interval", "1"}, false, 0, 0, 0},
      {{"--replay", "x.rec", "--max-rows", "3"}, false, 0, 0, 0},
      {{"--replay", "x.rec", "--tick-by-tick-interval", "1"}, true, 1.0, 50, 0},
  };
  for (const LimitsLineCase& c : cases) {
    std::vector<const char*> argv{"sim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    const ParsedCommandLine parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(parsed.options.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(parsed.exit_code, kUsageExit);
      continue;
    }
    EXPECT_EQ(parsed.options->tick_by_tick_interval, c.interval);
    EXPECT_EQ(parsed.options->max_message_rate, c.rate);
    EXPECT_EQ(parsed.options->max_rows, c.max_rows);
  }
}

// What --help says of each rule: the refusal code that stands in for the gateway's unnamed
// one, where the rule comes from, and the option that tunes or ends it.
TEST(LimitsCommandLine, HelpNamesEachRuleItsSourceAndItsOption) {
  const std::string usage = usage_text();
  for (const char* words :
       {"error 10190, the simulator's stand-in", "15 s over every connection (documented)",
        "50 messages a second per connection (documented)", "(observed: 10",
        "--tick-by-tick-interval SECONDS, 0 turns it off", "--max-message-rate N, 0 turns it off",
        "off unless --max-rows N",
        "--event AT:farm-broken:cashfarm and --event AT:link-lost-data-flows"}) {
    EXPECT_NE(usage.find(words), std::string::npos) << words << " missing from --help";
  }
}

// ---- the simulator keeping them ------------------------------------------------------------

std::unique_ptr<SimProcess> start_sim(const std::vector<std::string>& args) {
  auto sim = SimProcess::start(args);
  EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error());
  return sim.ok() ? std::move(sim).value() : nullptr;
}

// Reads until request `id` gets a trade (nullopt) or an error (its code); other messages are
// passed over.
std::optional<int32_t> first_answer_to_ticks(WireClient& client, int32_t id) {
  while (true) {
    auto m = client.next();
    EXPECT_TRUE(m.ok() && m->has_value()) << (m.ok() ? "the stream ended" : m.error());
    if (!m.ok() || !m->has_value()) return -1;
    if (const auto* t = std::get_if<tws::TickByTickLast>(&**m); t != nullptr && t->req_id == id) {
      return std::nullopt;
    }
    if (const auto* e = std::get_if<tws::ErrorMessage>(&**m); e != nullptr && e->id == id) {
      if (e->code == 10190) {
        EXPECT_EQ(e->message, "Max number of tick-by-tick requests has been reached.");
      }
      return e->code;
    }
  }
}

struct SecondRequestCase {
  const char* name;
  std::vector<std::string> args;
  bool same_connection;  // the first request is cancelled and asked again on its connection
  const char* symbol;    // of the second request; the first is for AAPL
  std::optional<int32_t> answer;  // to the second request: nullopt, trades
};

void PrintTo(const SecondRequestCase& c, std::ostream* os) { *os << c.name; }

class TickByTickRuleTest : public ::testing::TestWithParam<SecondRequestCase> {};

// A first tick-by-tick request for AAPL gets trades; then a second one, at once.
TEST_P(TickByTickRuleTest, ASecondRequestForTheSymbolSoonAfter) {
  const SecondRequestCase& c = GetParam();
  std::vector<std::string> args{"--trade-rate", "50"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto sim = start_sim(args);
  ASSERT_TRUE(sim);
  WireClient first;
  ASSERT_TRUE(first.open(sim->port(), 1).ok());
  first.send(tws::ReqTickByTickData{2, test::stock("AAPL"), "AllLast", 0, false});
  ASSERT_EQ(first_answer_to_ticks(first, 2), std::nullopt) << "no trades for the first request";

  WireClient other;
  WireClient* second = &first;
  if (c.same_connection) {
    first.send(tws::CancelTickByTickData{2});
  } else {
    ASSERT_TRUE(other.open(sim->port(), 2).ok());
    second = &other;
  }
  second->send(tws::ReqTickByTickData{3, test::stock(c.symbol), "AllLast", 0, false});
  EXPECT_EQ(first_answer_to_ticks(*second, 3), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickByTickRuleTest,
    ::testing::Values(SecondRequestCase{"OnAnotherConnectionIsRefused", {}, false, "AAPL", 10190},
                      SecondRequestCase{"AfterACancelIsRefused", {}, true, "AAPL", 10190},
                      SecondRequestCase{
                          "ForAnotherSymbolIsServed", {}, false, "MSFT", std::nullopt},
                      SecondRequestCase{"InAReplayOnAnotherConnectionIsRefused",
                                        {"--replay", QUIRE_SAMPLE_RECORDING, "--speed", "8"},
                                        false,
                                        "AAPL",
                                        10190},
                      SecondRequestCase{"WithTheRuleOffIsServed",
                                        {"--tick-by-tick-interval", "0"},
                                        false,
                                        "AAPL",
                                        std::nullopt},
                      SecondRequestCase{"AfterACancelWithTheRuleOffIsServed",
                                        {"--tick-by-tick-interval", "0"},
                                        true,
                                        "AAPL",
                                        std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TickByTickRule, ARequestAfterTheIntervalIsServed) {
  auto sim = start_sim({"--trade-rate", "50", "--tick-by-tick-interval", "0.2"});
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  client.send(tws::ReqTickByTickData{2, test::stock("AAPL"), "AllLast", 0, false});
  ASSERT_EQ(first_answer_to_ticks(client, 2), std::nullopt);
  client.send(tws::CancelTickByTickData{2});
  // Well past the interval: however late the first was served, the second comes after it.
  std::this_thread::sleep_for(1s);
  client.send(tws::ReqTickByTickData{3, test::stock("AAPL"), "AllLast", 0, false});
  EXPECT_EQ(first_answer_to_ticks(client, 3), std::nullopt);
}

struct BurstCase {
  const char* name;
  std::vector<std::string> args;
  int requests;
  int always_served;  // the first of them, which get their details however slowly they are read
  bool refusals;      // some get error 100
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class MessageRateRuleTest : public ::testing::TestWithParam<BurstCase> {};

// Contract details requests in one write, after startApi (one message of the rate). Each is
// answered once: its details, or error 100 with its id; those within the rate always get their
// details, however slowly the gateway reads. Once the client has every answer and a second has
// passed, a request is served again.
TEST_P(MessageRateRuleTest, ABurstOfRequests) {
  const BurstCase& c = GetParam();
  auto sim = start_sim(c.args);
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  std::string burst;
  constexpr int32_t kFirstId = 1000;
  for (int i = 0; i < c.requests; ++i) {
    burst += tws::encode(tws::ReqContractDetails{kFirstId + i, test::stock("AAPL")},
                         client.server_version);
  }
  client.send_raw(burst);
  std::map<int32_t, int> served;
  std::map<int32_t, int> refused;
  const auto answered = [&] { return served.size() + refused.size(); };
  while (answered() < std::size_t(c.requests)) {
    auto m = client.next();
    ASSERT_TRUE(m.ok() && m->has_value()) << (m.ok() ? "the stream ended" : m.error());
    if (const auto* end = std::get_if<tws::ContractDataEnd>(&**m)) ++served[end->req_id];
    if (const auto* e = std::get_if<tws::ErrorMessage>(&**m); e != nullptr && e->id != -1) {
      ASSERT_EQ(e->code, 100) << e->message;
      EXPECT_EQ(e->message, "Max rate of messages per second has been exceeded");
      ++refused[e->id];
    }
  }
  for (const auto& [id, n] : served) EXPECT_EQ(n, 1) << "id " << id << " served twice";
  for (const auto& [id, n] : refused) {
    EXPECT_EQ(n, 1) << "id " << id << " refused twice";
    EXPECT_FALSE(served.contains(id)) << "id " << id << " served and refused";
  }
  for (int32_t id = kFirstId; id < kFirstId + c.always_served; ++id) {
    EXPECT_TRUE(served.contains(id)) << "id " << id << " within the rate was not served";
  }
  EXPECT_EQ(!refused.empty(), c.refusals) << refused.size() << " refused";

  std::this_thread::sleep_for(1100ms);
  client.send(tws::ReqContractDetails{1, test::stock("AAPL")});
  while (true) {
    auto m = client.next();
    ASSERT_TRUE(m.ok() && m->has_value()) << (m.ok() ? "the stream ended" : m.error());
    const auto* e = std::get_if<tws::ErrorMessage>(&**m);
    ASSERT_FALSE(e != nullptr && e->id == 1) << "refused after a quiet second: " << e->code;
    const auto* end = std::get_if<tws::ContractDataEnd>(&**m);
    if (end != nullptr && end->req_id == 1) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageRateRuleTest,
    ::testing::Values(
        // 49 and startApi make the 50 of the first second.
        BurstCase{"WithinTheRate", {}, 49, 49, false},
        // 400 at once would need eight seconds to pass: some are refused.
        BurstCase{"OverTheRate", {}, 400, 49, true},
        BurstCase{"OverATunedRate", {"--max-message-rate", "100"}, 400, 99, true},
        BurstCase{"WithTheRuleOff", {"--max-message-rate", "0"}, 400, 400, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowsCase {
  const char* name;
  std::vector<std::string> args;
  int asked;
  int deepest;  // the deepest position either side reaches, counted from 0
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

class MaxRowsRuleTest : public ::testing::TestWithParam<RowsCase> {};

// The book is built first (inserts for every row a side), so a few hundred rows show its depth.
TEST_P(MaxRowsRuleTest, RowsASide) {
  const RowsCase& c = GetParam();
  std::vector<std::string> args{"--rate", "0", "--seed", "3"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto sim = start_sim(args);
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  client.send(tws::ReqMktDepth{5, test::stock("AAPL"), c.asked, true, ""});
  std::map<tws::Side, int> deepest;
  for (int rows = 0; rows < 400;) {
    auto m = client.next();
    ASSERT_TRUE(m.ok() && m->has_value()) << (m.ok() ? "the stream ended" : m.error());
    if (const auto* row = std::get_if<tws::MarketDepthL2>(&**m)) {
      deepest[row->side] = std::max(deepest[row->side], row->position);
      ++rows;
    }
  }
  EXPECT_EQ(deepest[tws::Side::Ask], c.deepest) << "asks";
  EXPECT_EQ(deepest[tws::Side::Bid], c.deepest) << "bids";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaxRowsRuleTest,
    ::testing::Values(RowsCase{"OffByDefault", {}, 12, 11},
                      RowsCase{"FewerAskedThanTheCap", {"--max-rows", "10"}, 5, 4},
                      RowsCase{"MoreAskedThanTheCap", {"--max-rows", "3"}, 12, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quire::sim
