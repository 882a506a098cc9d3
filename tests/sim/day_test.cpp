// A day on the gateway: the --event timeline, the --depth-lines cap and reqCurrentTime, read
// by a raw client from the simulator as a child process on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "options.hpp"
#include "sim_process.hpp"
#include "timeline.hpp"
#include "wire_client.hpp"

namespace quire::sim {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;
using test::WireClient;

// Checks the simulated gateway's day in two ways. The parsing tests call parse_event,
// timeline_steps and parse_command_line in process; the others start the simulator with a test's
// arguments, talk to it through a WireClient and match what arrives, and often what the simulator
// logs, against a script. The handshake has to come before next_seen, which decodes by the server
// version of the connection. Log lines serve as sync points: a test waits for one before it sends
// or counts something that depends on the gateway's state. start_sim records a failure and returns
// null when the process does not start, so callers assert on the pointer before using it.
std::unique_ptr<SimProcess> start_sim(const std::vector<std::string>& args) {
  auto sim = SimProcess::start(args);
  EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error());
  return sim.ok() ? std::move(sim).value() : nullptr;
}

// ---- the timeline as written -------------------------------------------------------------

struct ParseCase {
  const char* text;
  bool ok;
  TimelineEvent event;  // when ok
  const char* error;    // a part of the error text otherwise
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase. A failing case then shows its text instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class EventParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(EventParseTest, ReadsTheEventOrNamesTheFault) {
  const ParseCase& c = GetParam();
  const auto event = parse_event(c.text);
  // Fatal on purpose: the branches below read value() after an acceptance and error() after a
  // refusal, so the two verdicts must agree before either is touched.
  ASSERT_EQ(event.ok(), c.ok) << (event.ok() ? "accepted" : event.error());
  if (c.ok) {
    // Compares the event as a whole. Cases written with three members leave the farm at its
    // default, so a farm name turning up on an event that takes none fails here too.
    EXPECT_EQ(event.value(), c.event);
  } else {
    EXPECT_NE(event.error().find(c.error), std::string::npos) << event.error();
  }
}

// What the third field means depends on the event: a farm's name for farm-broken and farm-ok, a
// length for restart and silence, and an error for the rest. So "4:farm-broken:cashfarm" is
// accepted and "1:restart:cashfarm" is not a positive number. A field left out differs from an
// empty one: "3:silence" has length 0, while "1:silence:" is refused. silence-end is a step that
// timeline_steps makes, not an event one can write. Cases are named by index because the texts
// hold colons and dots, which test names do not allow.
INSTANTIATE_TEST_SUITE_P(
    Texts, EventParseTest,
    ::testing::Values(
        ParseCase{"30:link-lost", true, {30, DayEvent::kLinkLost, 0}, ""},
        ParseCase{
            "0.25:link-restored-data-lost", true, {0.25, DayEvent::kLinkRestoredDataLost, 0}, ""},
        ParseCase{"45:link-restored-data-kept", true, {45, DayEvent::kLinkRestoredDataKept, 0}, ""},
        ParseCase{"0:farm-broken", true, {0, DayEvent::kFarmBroken, 0, "usfarm"}, ""},
        ParseCase{"1:farm-ok", true, {1, DayEvent::kFarmOk, 0, "usfarm"}, ""},
        ParseCase{"4:farm-broken:cashfarm", true, {4, DayEvent::kFarmBroken, 0, "cashfarm"}, ""},
        ParseCase{"5:farm-ok:usfarm.nj", true, {5, DayEvent::kFarmOk, 0, "usfarm.nj"}, ""},
        ParseCase{"6:link-lost-data-flows", true, {6, DayEvent::kLinkLostDataFlows, 0}, ""},
        ParseCase{"1:farm-broken:", false, {}, "'' is not a farm's name"},
        ParseCase{"1:farm-broken:cash farm", false, {}, "'cash farm' is not a farm's name"},
        ParseCase{"1:farm-ok:2", false, {}, "'2' is not a farm's name"},
        ParseCase{"1:link-lost-data-flows:2", false, {}, "link-lost-data-flows takes no length"},
        ParseCase{"1:restart:cashfarm", false, {}, "not a positive number"},
        ParseCase{"2:competing-session", true, {2, DayEvent::kCompetingSession, 0}, ""},
        ParseCase{"2:depth-halted", true, {2, DayEvent::kDepthHalted, 0}, ""},
        ParseCase{"60:restart:5", true, {60, DayEvent::kRestart, 5}, ""},
        ParseCase{"3:silence", true, {3, DayEvent::kSilence, 0}, ""},
        ParseCase{"3:silence:0.5", true, {3, DayEvent::kSilence, 0.5}, ""},
        ParseCase{"link-lost", false, {}, "expected AT:EVENT[:SECONDS]"},
        ParseCase{"30s:link-lost", false, {}, "the time is not a number of seconds"},
        ParseCase{"-1:link-lost", false, {}, "the time is not a number of seconds"},
        ParseCase{"inf:link-lost", false, {}, "the time is not a number of seconds"},
        ParseCase{":link-lost", false, {}, "the time is not a number of seconds"},
        ParseCase{"1:link-down", false, {}, "unknown event 'link-down'"},
        ParseCase{"1:silence-end", false, {}, "unknown event 'silence-end'"},
        ParseCase{"1:restart", false, {}, "restart needs a length"},
        ParseCase{"1:restart:0", false, {}, "not a positive number"},
        ParseCase{"1:silence:", false, {}, "not a positive number"},
        ParseCase{"1:link-lost:2", false, {}, "link-lost takes no length"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Timeline, StepsRunInTimeOrderAndASilenceOfSomeLengthEnds) {
  // Two events share the time 1.0, which pins down how ties are settled: they must come out in the
  // order written, farm-broken before link-lost.
  const std::vector<TimelineEvent> written{{2.0, DayEvent::kFarmOk, 0, "usfarm"},
                                           {0.5, DayEvent::kSilence, 1.0},
                                           {1.0, DayEvent::kFarmBroken, 0, "cashfarm"},
                                           {1.0, DayEvent::kLinkLost, 0},
                                           {3.0, DayEvent::kSilence, 0}};
  // The silence at 0.5 with length 1.0 adds a step of its own, kSilenceEnd at 0.5 + 1.0 = 1.5,
  // which sorts between the events at 1.0 and 2.0. The silence at 3.0 has length 0, meaning it
  // lasts for good, and adds none: five events become six steps.
  const std::vector<TimelineEvent> want{
      {0.5, DayEvent::kSilence, 1.0},        {1.0, DayEvent::kFarmBroken, 0, "cashfarm"},
      {1.0, DayEvent::kLinkLost, 0},         {1.5, DayEvent::kSilenceEnd, 0},
      {2.0, DayEvent::kFarmOk, 0, "usfarm"}, {3.0, DayEvent::kSilence, 0}};
  EXPECT_EQ(timeline_steps(written), want);
}

TEST(Timeline, CommandLineTakesRepeatedEventsAndRefusesABadOne) {
  const char* good[] = {"sim",     "--event",       "0.6:link-restored-data-kept",
                        "--event", "0.3:link-lost", "--depth-lines",
                        "3",       "--events-once"};
  const ParsedCommandLine parsed = parse_command_line(static_cast<int>(std::size(good)), good);
  ASSERT_TRUE(parsed.options.has_value());
  // The 0.6 event stands first on the command line but second here: the options carry the events
  // already sorted by time.
  EXPECT_EQ(parsed.options->events,
            (std::vector<TimelineEvent>{{0.3, DayEvent::kLinkLost, 0},
                                        {0.6, DayEvent::kLinkRestoredDataKept, 0}}));
  EXPECT_EQ(parsed.options->depth_lines, 3u);
  EXPECT_TRUE(parsed.options->events_once);

  // Three separate faults: a length where none is taken, a time that is not a number, and an event
  // that does not exist. Each has to leave the options empty and give a nonzero exit code.
  for (const char* bad : {"0.3:link-lost:1", "soon:link-lost", "1:nap"}) {
    const char* argv[] = {"sim", "--event", bad};
    const ParsedCommandLine refused = parse_command_line(static_cast<int>(std::size(argv)), argv);
    EXPECT_FALSE(refused.options.has_value()) << bad;
    EXPECT_NE(refused.exit_code, 0) << bad;
  }
  const std::string usage = usage_text();
  // Matched as literal text, brackets included, so a new way of writing an event's syntax in the
  // help has to be made here as well.
  for (const char* name :
       {"--event", "--events-once", "--depth-lines", "link-lost", "link-restored-data-lost",
        "link-restored-data-kept", "link-lost-data-flows", "farm-broken[:FARM]", "farm-ok[:FARM]",
        "competing-session", "depth-halted", "restart:SECONDS", "silence[:SECONDS]"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name << " missing from --help";
  }
}

// ---- what a client sees ------------------------------------------------------------------

// One message as these tests tell them apart.
struct Seen {
  // kOther is also what a message becomes when the decoder gives nothing for it, then with id and
  // code 0.
  enum Kind { kRow, kTrade, kError, kTime, kOther } kind = kOther;
  int32_t id = 0;
  // One use beyond errors: next_seen sets 52 on a kOther made from ContractDataEnd, and DayTest
  // looks for that to find its end marker.
  int32_t code = 0;  // errors
  std::string text;  // errors; the time for kTime
};

// The next message; nullopt at the end of the stream. Raw payloads, so that currentTime (49),
// which our decoder skips, is seen too.
Result<std::optional<Seen>> next_seen(WireClient& client) {
  // Two layers come back: a failed Result for a read that went wrong, a timeout included, and an
  // empty optional for a stream that ended in good order. The Silence tests depend on telling
  // these apart.
  auto payload = client.next_payload();
  if (!payload) return std::move(payload).take_error();
  if (!payload->has_value()) return std::optional<Seen>{};
  const std::string& p = **payload;
  // The explicit length 3 keeps the NUL, at which a plain C string would stop. With the NUL in the
  // prefix, a message id that merely begins with 49 does not match, and rfind from position 0
  // looks at the start alone.
  if (p.rfind(std::string("49\0", 3), 0) == 0) {
    // The fields are id, version and time, each ended by a NUL. In "49", "1", "1700000000" the
    // version ends at index 4 and the time at 15, so the substr below takes 10 characters from
    // index 5. If the first find fails, version_end + 1 wraps round to 0, which does no harm as
    // both results are checked before use.
    const std::size_t version_end = p.find('\0', 3);
    const std::size_t time_end = p.find('\0', version_end + 1);
    if (version_end == std::string::npos || time_end == std::string::npos) {
      return make_error("short currentTime");
    }
    return std::optional<Seen>{
        Seen{Seen::kTime, 0, 0, p.substr(version_end + 1, time_end - version_end - 1)}};
  }
  auto m = tws::decode_server_message(p, client.server_version);
  if (!m) return make_error(m.error());
  Seen seen;
  // A skipped message is still a message. Returning nullopt here would look like the end of the
  // stream and stop the callers' loops early.
  if (!m->has_value()) return std::optional<Seen>{seen};
  if (const auto* row = std::get_if<tws::MarketDepthL2>(&**m)) {
    seen = {Seen::kRow, row->ticker_id, 0, ""};
  } else if (const auto* trade = std::get_if<tws::TickByTickLast>(&**m)) {
    seen = {Seen::kTrade, trade->req_id, 0, ""};
  } else if (const auto* error = std::get_if<tws::ErrorMessage>(&**m)) {
    seen = {Seen::kError, error->id, error->code, error->message};
  } else if (const auto* end = std::get_if<tws::ContractDataEnd>(&**m)) {
    seen = {Seen::kOther, end->req_id, 52, ""};
  }
  return std::optional<Seen>{seen};
}

// reqCurrentTime (49), version 1: written by hand, as our encoder does not know it.
std::string current_time_request() {
  using namespace std::string_literals;
  // An octal escape takes at most three digits, so \000 followed by 1 is a NUL and then the
  // character '1'; a shorter escape would swallow the digit. The s suffix keeps the embedded NULs,
  // giving five bytes: 4, 9, NUL, 1, NUL.
  return tws::frame("49\0001\0"s);
}

// Handshake, then startApi, a depth request (id 1) and a tick-by-tick request (id 2) for AAPL in
// one write: both are open before the connection's day can begin. Reads up to the last notice
// of the greeting.
Status open_with_streams(WireClient& client, uint16_t port) {
  if (auto s = client.connect(port); !s) return s;
  auto hello = client.hello(tws::kMinServerVersion, tws::kMaxServerVersion);
  if (!hello) return std::move(hello).take_error();
  if (!hello->has_value()) return make_error("closed during the handshake");
  // Read after hello, not before: the encoders need the version agreed in the handshake.
  const int v = client.server_version;
  // StartApi has to lead, since the gateway ignores requests that come before it.
  client.send_raw(
      tws::encode(tws::StartApi{1, ""}, v) +
      tws::encode(tws::ReqMktDepth{1, test::stock("AAPL"), 10, true, ""}, v) +
      tws::encode(tws::ReqTickByTickData{2, test::stock("AAPL"), "AllLast", 0, false}, v));
  while (true) {
    auto seen = next_seen(client);
    if (!seen) return std::move(seen).take_error();
    if (!seen->has_value()) return make_error("closed during the greeting");
    // Notice 2158 closes the greeting. What came before it is dropped, so the greeting's own
    // notices never reach the counts in DayTest.
    if ((*seen)->kind == Seen::kError && (*seen)->id == -1 && (*seen)->code == 2158) return {};
  }
}

// Farm texts here name usfarm. A notice about another farm carries its own text in Notice, and a
// code with neither makes the lookup in DayTest throw, which fails the test.
const std::map<int32_t, std::string> kWireText{
    {1100, "Connectivity between IB and Trader Workstation has been lost."},
    {1101, "Connectivity between IB and Trader Workstation has been restored - data lost."},
    {1102, "Connectivity between IB and Trader Workstation has been restored - data maintained."},
    {2103, "Market data farm connection is broken:usfarm"},
    {2104, "Market data farm connection is OK:usfarm"},
    {10197, "No market data during competing live session"},
    {316, "Market depth data has been HALTED. Please re-subscribe."},
};

struct Notice {
  int32_t id;
  int32_t code;
  const char* text = nullptr;  // when not the code's usual text (kWireText)
};

struct DayCase {
  const char* name;
  std::vector<std::string> args;  // the gateway's mode, when not the simulated market
  std::vector<std::string> events;
  // Their number also divides the day into phases: data counts as before at zero notices, after
  // once they are all in, and between otherwise. A case with a single notice therefore has no
  // between.
  std::vector<Notice> notices;  // in the order they arrive
  std::set<int32_t> resume;     // requests whose data flows again after the last notice
  bool depth_still_open;        // depth request 1 is open after the day (its cancel is no 310)
};

void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class DayTest : public ::testing::TestWithParam<DayCase> {};

// Depth rows (id 1) and trades (id 2) flow; the events come with their codes and ids; nothing
// flows between the first notice and the last; after it the data of `resume` flows again and
// nothing else of the old requests does; a new depth request works; the old one is open or not.
TEST_P(DayTest, NoticesAndWhatFlowsAroundThem) {
  const DayCase& c = GetParam();
  // Both streams must deliver something before the first event, which comes at 0.3 or 0.5 seconds
  // in the cases below, or the checks on before[1] and before[2] fail.
  std::vector<std::string> args{"--rate", "200", "--trade-rate", "50", "--seed", "7"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  for (const std::string& e : c.events) {
    args.push_back("--event");
    args.push_back(e);
  }
  auto sim = start_sim(args);
  ASSERT_TRUE(sim);
  WireClient client;
  client.read_timeout = 20s;
  const Status opened = open_with_streams(client, sim->port());
  ASSERT_TRUE(opened.ok()) << opened.error();

  std::map<int32_t, int> before;  // rows and trades by request id
  std::map<int32_t, int> after;   // the same once the last notice is in
  int between = 0;                // rows and trades after the first notice, before the last
  std::size_t notices = 0;
  // Uses EXPECT and an empty return because GoogleTest's fatal assertions work only in functions
  // returning void. The callers wrap the result in ASSERT_TRUE, which stops the test.
  const auto read_one = [&]() -> std::optional<Seen> {
    auto seen = next_seen(client);
    EXPECT_TRUE(seen.ok()) << (seen.ok() ? "" : seen.error());
    if (!seen.ok() || !seen->has_value()) return std::nullopt;
    const Seen& s = **seen;
    if (s.kind == Seen::kRow || s.kind == Seen::kTrade) {
      // With two notices, a row seen at count 0 goes to before, at 1 to between and at 2 to after.
      if (notices == 0) ++before[s.id];
      if (notices == c.notices.size()) ++after[s.id];
      if (notices > 0 && notices < c.notices.size()) ++between;
    } else if (s.kind == Seen::kError && s.code != 2152 && s.code != 310) {  // 310: below
      // Code 2152 was let through above because it comes with an accepted depth request, request 3
      // below included. An error past the script is reported here, and the next condition keeps it
      // from indexing beyond the list.
      EXPECT_LT(notices, c.notices.size()) << "an error more: " << s.code << " " << s.text;
      if (notices < c.notices.size()) {
        EXPECT_EQ(s.id, c.notices[notices].id) << "notice " << notices;
        EXPECT_EQ(s.code, c.notices[notices].code) << "notice " << notices;
        const char* text = c.notices[notices].text;
        EXPECT_EQ(s.text, text != nullptr ? std::string(text) : kWireText.at(s.code));
        // Counts a notice even when it did not match, so one wrong code shows up as a mismatch and
        // does not leave the loop waiting for a notice that has already gone by.
        ++notices;
      }
    }
    return s;
  };

  while (notices < c.notices.size()) ASSERT_TRUE(read_one()) << "the stream ended";
  EXPECT_EQ(between, 0) << "data between the notices";
  EXPECT_GT(before[1], 0) << "no depth row before the day's first event";
  EXPECT_GT(before[2], 0) << "no trade before the day's first event";

  // The old requests that resume do so on their own.
  while ((c.resume.contains(1) && after[1] < 5) || (c.resume.contains(2) && after[2] < 1)) {
    ASSERT_TRUE(read_one()) << "the stream ended";
  }
  // A new request works.
  client.send(tws::ReqMktDepth{3, test::stock("AAPL"), 10, true, ""});
  while (after[3] < 20) ASSERT_TRUE(read_one()) << "the stream ended";
  // The old depth request is still open, or its id is free; everything before the barrier's
  // end marker was sent before the cancel was answered.
  client.send(tws::CancelMktDepth{1, true});
  // That no 310 came cannot be seen by waiting for it. This request's end marker comes after any
  // answer to the cancel, so reaching it settles the question.
  client.send(tws::ReqContractDetails{9, test::stock("AAPL")});
  bool unknown_cancel = false;
  while (true) {
    auto s = read_one();
    ASSERT_TRUE(s) << "the stream ended";
    if (s->kind == Seen::kError && s->code == 310 && s->id == 1) unknown_cancel = true;
    if (s->kind == Seen::kOther && s->code == 52 && s->id == 9) break;
  }
  // Silent and closed are different states. After competing-session no data flows, yet request 1
  // is open and its cancel draws no 310; after depth-halted the request is gone and the cancel
  // draws one.
  EXPECT_EQ(unknown_cancel, !c.depth_still_open);
  for (const int32_t id : {1, 2}) {
    if (!c.resume.contains(id)) {
      // Covers everything from the last notice to the end marker, including the wait for 20 rows
      // of request 3, so a stream that wrongly went on has had time to show itself.
      EXPECT_EQ(after[id], 0) << "data for id " << id << " after";
    }
  }
}

// Notices about the link or a farm carry id -1, while competing-session and depth-halted name the
// requests they hit, so competing-session gives one notice for each of the two open requests. In
// UnrelatedFarmOkLeavesTheStocksFarmBroken the cashfarm notice falls between the two usfarm ones,
// and data must stay stopped across it until usfarm itself is back. The names become test names,
// so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Events, DayTest,
    ::testing::Values(
        DayCase{"LinkLostThenRestoredWithItsData",
                {},
                {"0.3:link-lost", "0.6:link-restored-data-kept"},
                {{-1, 1100}, {-1, 1102}},
                {1, 2},
                true},
        DayCase{"LinkLostThenRestoredWithoutItsData",
                {},
                {"0.3:link-lost", "0.6:link-restored-data-lost"},
                {{-1, 1100}, {-1, 1101}},
                {},
                false},
        DayCase{"FarmBrokenThenOk",
                {},
                {"0.3:farm-broken", "0.6:farm-ok"},
                {{-1, 2103}, {-1, 2104}},
                {1, 2},
                true},
        // Notices that say nothing of these stocks' data: it flows on after them.
        DayCase{"UnrelatedFarmBrokenDataGoesOn",
                {},
                {"0.3:farm-broken:cashfarm"},
                {{-1, 2103, "Market data farm connection is broken:cashfarm"}},
                {1, 2},
                true},
        DayCase{"UnrelatedFarmOkLeavesTheStocksFarmBroken",
                {},
                {"0.3:farm-broken", "0.5:farm-ok:cashfarm", "0.7:farm-ok"},
                {{-1, 2103}, {-1, 2104, "Market data farm connection is OK:cashfarm"}, {-1, 2104}},
                {1, 2},
                true},
        DayCase{"LinkLostDataFlows", {}, {"0.3:link-lost-data-flows"}, {{-1, 1100}}, {1, 2}, true},
        DayCase{"EventsWrittenOutOfOrder",
                {},
                {"0.6:farm-ok", "0.3:farm-broken"},
                {{-1, 2103}, {-1, 2104}},
                {1, 2},
                true},
        DayCase{
            "CompetingSession", {}, {"0.3:competing-session"}, {{1, 10197}, {2, 10197}}, {}, true},
        DayCase{"DepthHalted", {}, {"0.3:depth-halted"}, {{1, 316}}, {2}, false},
        // A recording's streams hold and resume too, at eight times its pace.
        DayCase{"ReplayLinkLostThenRestoredWithItsData",
                {"--replay", QUIRE_SAMPLE_RECORDING, "--speed", "8"},
                {"0.5:link-lost", "0.8:link-restored-data-kept"},
                {{-1, 1100}, {-1, 1102}},
                {1, 2},
                true},
        DayCase{"ReplayCompetingSession",
                {"--replay", QUIRE_SAMPLE_RECORDING, "--speed", "8"},
                {"0.5:competing-session"},
                {{1, 10197}, {2, 10197}},
                {},
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reqCurrentTime and silence ----------------------------------------------------------

int64_t now_epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads up to the next currentTime; its seconds, or nullopt if the stream ended first.
std::optional<int64_t> read_current_time(WireClient& client) {
  while (true) {
    auto seen = next_seen(client);
    EXPECT_TRUE(seen.ok()) << (seen.ok() ? "" : seen.error());
    if (!seen.ok() || !seen->has_value()) return std::nullopt;
    // Rows, trades and notices that arrive first are read and dropped, so a caller that needs them
    // has to count them before or after this call.
    if ((*seen)->kind == Seen::kTime) return std::stoll((*seen)->text);
  }
}

TEST(Silence, ForGoodAnswersNothingAndKeepsTheSocketOpen) {
  auto sim = start_sim({"--event", "0.3:silence"});
  ASSERT_TRUE(sim);
  WireClient client;
  client.read_timeout = 20s;
  ASSERT_TRUE(open_with_streams(client, sim->port()).ok());
  client.send_raw(current_time_request());
  const auto answered = read_current_time(client);
  ASSERT_TRUE(answered.has_value()) << "no currentTime before the silence";
  // The wide margin allows for a slow machine and still tells seconds since the epoch from zero or
  // from milliseconds.
  EXPECT_NEAR(double(*answered), double(now_epoch_seconds()), 120.0);

  // The second request must fall inside the silence, so it waits for the gateway to log that the
  // silence has begun.
  ASSERT_TRUE(sim->wait_for_line("conn 1: event silence"));
  client.send_raw(current_time_request());
  // Shows that the gateway has read the request. Without this, a missing answer could just mean
  // that it had not got to it yet.
  ASSERT_TRUE(sim->wait_for_line("ignored (silent)"));
  // What was on its way before the silence still arrives; after that, nothing at all, and
  // no end of the stream either.
  client.read_timeout = 500ms;
  while (true) {
    auto seen = next_seen(client);
    // A timeout is the outcome wanted here, and its text sets it apart from other read errors,
    // which still fail the test.
    ASSERT_TRUE(seen.ok() || seen.error().find("nothing received") != std::string::npos)
        << seen.error();
    if (!seen.ok()) break;
    ASSERT_TRUE(seen->has_value()) << "the silent gateway closed the socket";
    ASSERT_NE((*seen)->kind, Seen::kTime) << "a silent gateway answered reqCurrentTime";
  }
}

TEST(Silence, OfSomeLengthEndsAndTheConnectionLivesOn) {
  auto sim = start_sim({"--rate", "200", "--event", "0.3:silence:0.3"});
  ASSERT_TRUE(sim);
  WireClient client;
  client.read_timeout = 20s;
  ASSERT_TRUE(open_with_streams(client, sim->port()).ok());
  // The silence starts at 0.3 and lasts 0.3 seconds, so this line is due at about 0.6. A request
  // sent earlier could be ignored and never answered.
  ASSERT_TRUE(sim->wait_for_line("conn 1: event silence-end"));
  client.send_raw(current_time_request());
  ASSERT_TRUE(read_current_time(client).has_value());
  // Rows flow again: whatever follows the currentTime was sent after the silence.
  int rows = 0;
  while (rows < 10) {
    auto seen = next_seen(client);
    ASSERT_TRUE(seen.ok() && seen->has_value());
    if ((*seen)->kind == Seen::kRow && (*seen)->id == 1) ++rows;
  }
}

TEST(CurrentTime, IgnoredBeforeStartApiLikeEveryRequest) {
  auto sim = start_sim({"--log-requests"});
  ASSERT_TRUE(sim);
  WireClient client;
  client.read_timeout = 20s;
  ASSERT_TRUE(client.connect(sim->port()).ok());
  auto hello = client.hello(tws::kMinServerVersion, tws::kMaxServerVersion);
  ASSERT_TRUE(hello.ok() && hello->has_value());
  // The same request on both sides of StartApi in one write, so that their order at the gateway is
  // fixed: the first is ignored, the second answered.
  client.send_raw(current_time_request() +
                  tws::encode(tws::StartApi{1, ""}, client.server_version) +
                  current_time_request());
  ASSERT_TRUE(read_current_time(client).has_value());
  // The log can trail the socket, so the counts below wait for the line that is written last. Both
  // requests are logged as received, one as ignored and one as handled.
  ASSERT_TRUE(sim->wait_for_line("conn 1: reqCurrentTime"));
  EXPECT_EQ(sim->lines_starting("conn 1: request before startApi, ignored").size(), 1u);
  EXPECT_EQ(sim->lines_starting("conn 1: request {\"type\":\"reqCurrentTime\"}").size(), 2u);
  EXPECT_EQ(sim->lines_starting("conn 1: reqCurrentTime").size(), 1u);
}

// ---- restart -----------------------------------------------------------------------------

TEST(Restart, ClosesEveryConnectionRefusesThenAcceptsAgain) {
  auto sim = start_sim({"--events-once", "--event", "0.5:restart:1"});
  ASSERT_TRUE(sim);
  WireClient first, second;
  first.read_timeout = second.read_timeout = 20s;
  // Has to open before the second client: with --events-once the first connection gets the events,
  // and the log lines below count on it being conn 1.
  ASSERT_TRUE(first.open(sim->port(), 1).ok());  // lives the day
  ASSERT_TRUE(second.open(sim->port(), 2).ok());
  EXPECT_TRUE(sim->wait_for_line("conn 2: no events: another connection lived the day"));
  for (WireClient* client : {&first, &second}) {
    while (true) {
      // Reads each connection to an orderly end, an ok result without a message. This also makes
      // sure the restart has begun before the next connect, which has to fall within its one
      // second.
      auto m = client->next();
      ASSERT_TRUE(m.ok()) << m.error();
      if (!m->has_value()) break;
    }
  }
  WireClient refused;
  EXPECT_FALSE(refused.connect(sim->port()).ok()) << "connected during the restart";
  ASSERT_TRUE(
      sim->wait_for_line("restart over: accepting on 127.0.0.1:" + std::to_string(sim->port())));
  WireClient again;
  const Status reopened = again.open(sim->port(), 1);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  again.send(tws::ReqContractDetails{5, test::stock("KO")});
  while (true) {
    auto m = again.next();
    ASSERT_TRUE(m.ok() && m->has_value());
    if (std::holds_alternative<tws::ContractDataEnd>(**m)) break;
  }
  // The refused attempt was given no number, so this connection is the third. It has no events
  // either, so no second restart cuts it off.
  EXPECT_TRUE(sim->wait_for_line("conn 3: no events: another connection lived the day"));
}

// ---- depth lines -------------------------------------------------------------------------

TEST(DepthLines, BeyondTheCapGets309AndACancelFreesALine) {
  auto sim = start_sim({"--depth-lines", "2", "--rate", "200"});
  ASSERT_TRUE(sim);
  WireClient client;
  client.read_timeout = 20s;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  // The five messages go out without waiting for answers. Ids 1 and 2 take both lines, 3 is
  // refused, the cancel of 1 leaves one line in use, and 4 takes the free one.
  client.send(tws::ReqMktDepth{1, test::stock("AAPL"), 10, true, ""});
  client.send(tws::ReqMktDepth{2, test::stock("MSFT"), 10, true, ""});
  client.send(tws::ReqMktDepth{3, test::stock("NVDA"), 10, true, ""});
  client.send(tws::CancelMktDepth{1, true});
  client.send(tws::ReqMktDepth{4, test::stock("KO"), 10, true, ""});
  std::vector<std::pair<int32_t, int32_t>> errors;  // id, code
  int rows4 = 0;
  while (rows4 < 10) {
    auto seen = next_seen(client);
    ASSERT_TRUE(seen.ok() && seen->has_value());
    const Seen& s = **seen;
    // Id -1 marks the greeting's general notices, which belong to no request.
    if (s.kind == Seen::kError && s.id != -1) {
      errors.emplace_back(s.id, s.code);
      if (s.code == 309) {
        EXPECT_EQ(s.text, "Max number (2) of market depth requests has been reached");
      }
    }
    if (s.kind == Seen::kRow) {
      EXPECT_NE(s.id, 3) << "a row for the refused request";
      if (s.id == 4) ++rows4;
    }
  }
  // An accepted request gets 2152 and the refused one 309. The cancel adds no entry.
  EXPECT_EQ(errors,
            (std::vector<std::pair<int32_t, int32_t>>{{1, 2152}, {2, 2152}, {3, 309}, {4, 2152}}));
  // The log counts the lines, for tests that follow a client's subscriptions.
  const std::vector<std::string> want{
      "conn 1: depth lines: 1 open (id 1 opened)", "conn 1: depth lines: 2 open (id 2 opened)",
      "conn 1: error 309 for id 3: 2 depth lines open",
      "conn 1: depth lines: 1 open (id 1 cancelled)", "conn 1: depth lines: 2 open (id 4 opened)"};
  // Waits for the last expected line, as the rows may arrive before the log does.
  ASSERT_TRUE(sim->wait_for_line(want.back()));
  std::vector<std::string> got;
  for (const std::string& line : sim->lines()) {
    // The filter also catches the error 309 line, whose text ends in "2 depth lines open".
    if (line.find("depth lines") != std::string::npos) got.push_back(line);
  }
  EXPECT_EQ(got, want);

  // The cap is per connection.
  WireClient other;
  other.read_timeout = 20s;
  ASSERT_TRUE(other.open(sim->port(), 2).ok());
  other.send(tws::ReqMktDepth{1, test::stock("AAPL"), 10, true, ""});
  auto seen = next_seen(other);
  // Skips the greeting so that the first message about the request itself is the one checked. The
  // first connection still holds its two lines then, so a cap shared between connections would
  // give 309 here.
  while (seen.ok() && seen->has_value() && (*seen)->kind == Seen::kError && (*seen)->id == -1) {
    seen = next_seen(other);
  }
  ASSERT_TRUE(seen.ok() && seen->has_value());
  EXPECT_EQ((*seen)->code, 2152) << "a second connection has lines of its own";
}

}  // namespace
}  // namespace quire::sim
