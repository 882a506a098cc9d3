// Whether a live connection's data is current, per stream: what each sequence of gateway codes,
// rows, waits, clock steps and an end leaves each stream at, and that each change is counted
// once. The clock is the test's own, so no step depends on how fast the machine runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/feed_health.hpp"

namespace quire {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// A clock that moves only when told.
struct ManualClock {
  std::shared_ptr<TimePoint> at =
      std::make_shared<TimePoint>(std::chrono::sys_days{std::chrono::year_month_day{
          std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{2}}});
  FeedHealth::Clock clock() const {
    return [at = at] { return *at; };
  }
  void advance(std::chrono::milliseconds by) const { *at += by; }
};

// One step of a sequence, on one stream.
struct Step {
  enum class Kind : uint8_t { Link, Request, Row, Wait, Fail, Advance, End } kind;
  Stream stream = Stream::Depth;
  int32_t code = 0;
  std::chrono::milliseconds time{0};  // Advance: by how much; Wait: resume after
};

constexpr Stream D = Stream::Depth;
constexpr Stream T = Stream::Trades;

Step link(int32_t code, Stream s = D) { return {Step::Kind::Link, s, code}; }
Step request(int32_t code, Stream s = D) { return {Step::Kind::Request, s, code}; }
Step row(Stream s = D) { return {Step::Kind::Row, s}; }
Step wait(std::chrono::milliseconds resume_after, Stream s = T) {
  return {Step::Kind::Wait, s, 0, resume_after};
}
// The client could not make the stream's request.
Step fail(Stream s = T) { return {Step::Kind::Fail, s}; }
Step advance(std::chrono::milliseconds by) { return {Step::Kind::Advance, D, 0, by}; }
Step end() { return {Step::Kind::End}; }

// Past the window in which a code waits for the data to follow; past the allowance for rows in
// flight but well within that window; well within both.
const Step kLater = advance(kDataVerdictWindow + 1ms);
const Step kPastInFlight = advance(kRowsInFlight + 1ms);
const Step kSoon = advance(kRowsInFlight / 2);

struct Expect {
  FeedState state;
  int32_t code = 0;
  bool resubscribe = false;
  bool refused = false;
  bool failed = false;
};

struct HealthCase {
  const char* name;
  std::vector<Step> steps;
  Expect depth;
  Expect trades;
  uint64_t changes;
};

void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }

// After each step the health settles, as the relay has it do on its beat.
void run(FeedHealth& health, const ManualClock& clock, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::Link:
        health.link_code(step.stream, step.code);
        break;
      case Step::Kind::Request:
        health.request_code(step.stream, step.code);
        break;
      case Step::Kind::Row:
        health.row(step.stream);
        break;
      case Step::Kind::Wait:
        health.waiting(step.stream, *clock.at + step.time);
        break;
      case Step::Kind::Fail:
        health.failed(step.stream, "server version 130 does not support tick-by-tick data");
        break;
      case Step::Kind::Advance:
        clock.advance(step.time);
        break;
      case Step::Kind::End:
        health.ended("the gateway closed the connection");
        break;
    }
    health.settle();
  }
}

class FeedHealthSequence : public ::testing::TestWithParam<HealthCase> {};

TEST_P(FeedHealthSequence, EndsInState) {
  const HealthCase& c = GetParam();
  ManualClock clock;
  FeedHealth health("AAPL", clock.clock());
  run(health, clock, c.steps);
  for (Stream stream : kStreams) {
    SCOPED_TRACE(std::string(stream_name(stream)));
    const Expect& want = stream == D ? c.depth : c.trades;
    const FeedCondition now = health.current(stream);
    EXPECT_EQ(feed_state_name(now.state), feed_state_name(want.state));
    EXPECT_EQ(now.code, want.code);
    EXPECT_EQ(now.resubscribe, want.resubscribe);
    EXPECT_EQ(now.refused, want.refused);
    EXPECT_EQ(now.failed, want.failed);
    EXPECT_EQ(now.reason.empty(), want.state == FeedState::Live);
  }
  EXPECT_EQ(health.generation(), c.changes);
}

using S = FeedState;
const Expect kLive{S::Live};
const Expect kFailed{.state = S::Lost, .failed = true};

INSTANTIATE_TEST_SUITE_P(
    Core, FeedHealthSequence,
    ::testing::Values(
        HealthCase{"rows_only", {row(), row(T)}, kLive, kLive, 0},
        // Codes for the whole connection, heard by the depth stream. A live stream stays live
        // through the window its rows have to show it current; only if none comes does the code
        // count.
        HealthCase{"link_lost_on_probation", {link(1100)}, kLive, kLive, 0},
        HealthCase{"link_lost_quiet_stock_stays",
                   {link(1100), kLater, kLater},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{"link_lost_rows_in_flight_do_not_prove",
                   {link(1100), row(), kSoon, row(), kLater},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{"kept_then_row", {link(1100), link(1102), row()}, kLive, kLive, 0},
        HealthCase{"kept_then_row_after_the_window",
                   {link(1100), kLater, link(1102), row()},
                   kLive,
                   kLive,
                   2},
        HealthCase{"kept_without_row_stays",
                   {link(1100), link(1102), kLater},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{"farm_broken_then_ok", {link(2103), link(2104), row()}, kLive, kLive, 0},
        HealthCase{
            "farm_broken_quiet_then_ok", {link(2103), kLater, link(2104), row()}, kLive, kLive, 2},
        HealthCase{"server_link_broken", {link(2110), kLater}, {S::Interrupted, 2110}, kLive, 1},
        // Rows that go on arriving after the allowance prove the stream live: the code changes
        // nothing, without a restore.
        HealthCase{"rows_go_on_after_link_lost",
                   {link(1100), kPastInFlight, row(), kLater, kLater},
                   kLive,
                   kLive,
                   0},
        HealthCase{"rows_go_on_after_farm_broken",
                   {link(2103), row(), kPastInFlight, row(), kLater},
                   kLive,
                   kLive,
                   0},
        HealthCase{"rows_go_on_after_server_link_broken",
                   {link(2110), kPastInFlight, row(), kLater},
                   kLive,
                   kLive,
                   0},
        HealthCase{"rows_go_on_after_data_lost",
                   {link(1100), link(1101), kPastInFlight, row(), kLater},
                   kLive,
                   kLive,
                   0},
        HealthCase{"rows_go_on_after_port_reset",
                   {link(1300), kPastInFlight, row(), kLater},
                   kLive,
                   kLive,
                   0},
        // Rows that come back after the window bring back the stream the code dimmed.
        HealthCase{"rows_come_back_after_link_lost", {link(1100), kLater, row()}, kLive, kLive, 2},
        HealthCase{"rows_come_back_after_port_reset", {link(1300), kLater, row()}, kLive, kLive, 2},
        // A second code starts the allowance and the window again; its word is the verdict.
        HealthCase{"allowance_from_the_last_code",
                   {link(1100), kSoon, link(2103), kSoon, row(), kLater},
                   {S::Interrupted, 2103},
                   kLive,
                   1},
        HealthCase{"window_from_the_last_code",
                   {link(1100), advance(kDataVerdictWindow - 1ms), link(2103), kPastInFlight, row(),
                    kLater},
                   kLive,
                   kLive,
                   0},
        // ... but codes that keep coming do not put off the verdict on a silent stream for ever.
        HealthCase{"repeated_codes_do_not_hide_a_dead_stream",
                   {link(2103), advance(kDataVerdictWindow * 2 / 3), link(2103),
                    advance(kDataVerdictWindow * 2 / 3), link(2103),
                    advance(kDataVerdictWindow * 2 / 3 + 1ms)},
                   {S::Interrupted, 2103},
                   kLive,
                   1},
        HealthCase{"link_lost_heard_twice",
                   {link(1100), link(1100), kLater},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{"link_lost_heard_again_when_dimmed",
                   {link(1100), kLater, link(1100)},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{"lost_again_before_a_row",
                   {link(1100), link(1102), link(1100), row(), kLater},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{
            "link_then_farm", {link(1100), link(2103), kLater}, {S::Interrupted, 2103}, kLive, 1},
        HealthCase{"link_then_farm_when_dimmed",
                   {link(1100), kLater, link(2103)},
                   {S::Interrupted, 2103},
                   kLive,
                   2},
        HealthCase{"restored_data_lost",
                   {link(1100), link(1101), row(), kLater},
                   {S::Lost, 1101, true},
                   kLive,
                   1},
        HealthCase{"restored_data_lost_when_dimmed",
                   {link(1100), kLater, link(1101), row()},
                   {S::Lost, 1101, true},
                   kLive,
                   2},
        HealthCase{"port_reset", {link(1300), kLater}, {S::Lost, 1300}, kLive, 1},
        HealthCase{"restore_does_not_revive_lost",
                   {link(1100), kLater, link(1101), link(1102), row()},
                   {S::Lost, 1101, true},
                   kLive,
                   2},
        // A refusal for the request outranks a code for the connection waiting for its verdict.
        HealthCase{"refused_on_probation",
                   {link(1100), request(354), kLater},
                   {S::Lost, 354, false, true},
                   kLive,
                   1},
        HealthCase{"refused_on_probation_then_rows",
                   {link(1100), request(354), kLater, row()},
                   kLive,
                   kLive,
                   2},
        // Codes for the stream's own request: a refusal or end dims at once, with no window,
        // since nothing comes on the request to prove otherwise; the gateway sent what follows
        // them knowing them, so the next row counts at once.
        HealthCase{"halted", {row(), request(316)}, {S::Lost, 316, true}, kLive, 1},
        HealthCase{"halted_then_rows", {row(), request(316), row()}, kLive, kLive, 2},
        HealthCase{"competing_session", {request(10197)}, {S::Lost, 10197}, kLive, 1},
        HealthCase{"unknown_symbol", {request(200)}, {S::Lost, 200, false, true}, kLive, 1},
        HealthCase{"depth_lines_full",
                   {request(309), request(309), request(309)},
                   {S::Lost, 309, false, true},
                   kLive,
                   1},
        HealthCase{"no_subscription", {request(354)}, {S::Lost, 354, false, true}, kLive, 1},
        HealthCase{"no_depth", {request(10092)}, {S::Lost, 10092, false, true}, kLive, 1},
        HealthCase{"further_subscription_quiet",
                   {request(10089, T), kLater},
                   kLive,
                   {S::Lost, 10089, false, true},
                   1},
        // Data that follows 10089 soon makes it advice, which changes nothing; later data
        // brings back a stream it left refused.
        HealthCase{"further_subscription_then_data", {request(10089, T), row(T)}, kLive, kLive, 0},
        HealthCase{"further_subscription_data_in_time",
                   {request(10089, T), kSoon, row(T), kLater, kLater},
                   kLive,
                   kLive,
                   0},
        HealthCase{
            "further_subscription_data_late", {request(10089, T), kLater, row(T)}, kLive, kLive, 2},
        HealthCase{"further_subscription_on_depth_with_data",
                   {request(10089), kSoon, row(), kLater},
                   kLive,
                   kLive,
                   0},
        // Refused by a limit of the gateway's: asking again later can pass it.
        HealthCase{"tick_by_tick_limit",
                   {row(T), request(10190, T), kLater},
                   kLive,
                   {S::Lost, 10190, true, true},
                   1},
        HealthCase{"message_rate", {request(100)}, {S::Lost, 100, true, true}, kLive, 1},
        HealthCase{"limit_then_rows", {request(10190, T), row(T)}, kLive, kLive, 2},
        HealthCase{
            "lost_outranks_link", {request(354), link(1100), link(1102), row()}, kLive, kLive, 2},
        HealthCase{"lost_outranks_link_while_quiet",
                   {request(354), link(1100), link(1102)},
                   {S::Lost, 354, false, true},
                   kLive,
                   1},
        // Codes that say nothing about this stock's data, on either kind of message.
        HealthCase{"link_notices_change_nothing",
                   {link(2107), link(2108), link(2159), link(2105), link(2106), link(2158),
                    link(2107, T), link(2108, T), link(2159, T), link(2105, T), link(2106, T)},
                   kLive,
                   kLive,
                   0},
        HealthCase{"request_advisories_change_nothing",
                   {request(10090), request(10167), request(2152), request(317), request(10090, T),
                    request(10167, T)},
                   kLive,
                   kLive,
                   0},
        HealthCase{"notices_leave_an_interruption",
                   {link(1100), link(2107), link(2106), kLater, link(2107), link(2106)},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{"restore_while_live", {link(1102), row()}, kLive, kLive, 0},
        // Depth and trades apart.
        HealthCase{"trades_refused_depth_flows",
                   {row(), request(10089, T), row(), kLater, row()},
                   kLive,
                   {S::Lost, 10089, false, true},
                   1},
        HealthCase{"depth_refused_trades_flow",
                   {request(10092), row(T), kLater, row(T)},
                   {S::Lost, 10092, false, true},
                   kLive,
                   1},
        HealthCase{"link_lost_each_judged_by_its_rows",
                   {link(1100), link(1100, T), kLater, row(T)},
                   {S::Interrupted, 1100},
                   kLive,
                   3},
        HealthCase{"link_lost_trades_prove_only_trades",
                   {link(1100), link(1100, T), kPastInFlight, row(T), kLater},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        HealthCase{"depth_rows_do_not_revive_trades",
                   {link(1100, T), kLater, row(D)},
                   kLive,
                   {S::Interrupted, 1100},
                   1},
        HealthCase{"depth_rows_do_not_prove_trades",
                   {link(1100, T), kPastInFlight, row(D), kLater},
                   kLive,
                   {S::Interrupted, 1100},
                   1},
        HealthCase{"restore_then_each_its_own_row",
                   {link(1100), link(1100, T), link(1102), link(1102, T), row(T), kLater},
                   {S::Interrupted, 1100},
                   kLive,
                   1},
        // Waiting for the gateway's pacing: rows or the time end it.
        HealthCase{"waiting", {wait(12s)}, kLive, {S::Waiting}, 1},
        HealthCase{"waiting_ends_with_rows", {wait(12s), row(T)}, kLive, kLive, 2},
        // The request went out when its time came: a change of its own, with no rows yet.
        HealthCase{"waiting_ends_with_its_time", {wait(12s), advance(12s)}, kLive, kLive, 2},
        HealthCase{"waiting_not_ended_by_depth_rows", {wait(12s), row(D)}, kLive, {S::Waiting}, 1},
        HealthCase{"waiting_link_codes_wait", {wait(12s), link(1100, T)}, kLive, {S::Waiting}, 1},
        HealthCase{"waiting_after_its_time_hears_codes",
                   {wait(2s), advance(3s), link(1100, T), kLater},
                   kLive,
                   {S::Interrupted, 1100},
                   3},
        HealthCase{"waiting_after_a_loss", {request(10197, T), wait(12s)}, kLive, {S::Waiting}, 2},
        HealthCase{"waiting_said_once", {wait(12s), wait(12s)}, kLive, {S::Waiting}, 1},
        // A request the client could not make: lost at once, nothing to ask again for, and no
        // link code or row of the other stream changes that.
        HealthCase{"trades_failed", {fail(T), row(D), link(1102, T)}, kLive, kFailed, 1},
        HealthCase{"failed_after_waiting", {wait(12s), advance(12s), fail(T)}, kLive, kFailed, 3},
        HealthCase{
            "failed_outranks_a_broken_link", {fail(T), link(1100, T), kLater}, kLive, kFailed, 1},
        // The end.
        HealthCase{"ended", {link(1100), kLater, end()}, {S::Ended}, {S::Ended}, 3},
        HealthCase{"ended_on_probation", {link(1100), end(), kLater}, {S::Ended}, {S::Ended}, 2},
        HealthCase{"nothing_after_end",
                   {end(), link(1100), link(1102), row(), wait(5s), request(316, T), row(T),
                    fail(T), end()},
                   {S::Ended},
                   {S::Ended},
                   2}));

TEST(FeedHealth, StaleRestoreDoesNotReviveALaterInterruption) {
  // A restore seen before the next loss must not make the first row after that loss "live".
  ManualClock clock;
  FeedHealth health("AAPL", clock.clock());
  health.link_code(Stream::Depth, 2103);
  health.link_code(Stream::Depth, 2104);
  health.link_code(Stream::Depth, 1100);
  health.row(Stream::Depth);
  clock.advance(kDataVerdictWindow);
  health.settle();
  EXPECT_EQ(health.current(Stream::Depth).state, FeedState::Interrupted);
  EXPECT_EQ(health.current(Stream::Depth).code, 1100);
}

// Each code for the whole connection that says the data may stop, and what it means once the
// data has not followed.
struct Interrupting {
  int32_t code;
  FeedState state;
  bool resubscribe;
};
const std::vector<Interrupting> kInterrupting = {{1100, FeedState::Interrupted, false},
                                                 {2103, FeedState::Interrupted, false},
                                                 {2110, FeedState::Interrupted, false},
                                                 {1101, FeedState::Lost, true},
                                                 {1300, FeedState::Lost, false}};

Stream other(Stream stream) { return stream == Stream::Depth ? Stream::Trades : Stream::Depth; }

// A busy stream after each code: its rows come every 100 ms, from the code on, for three windows
// and settled on the relay's beat. It never leaves live, nor does the other, and nothing changes.
TEST(FeedHealthProbation, ABusyStreamNeverLeavesLive) {
  for (const Interrupting& c : kInterrupting) {
    for (Stream stream : kStreams) {
      SCOPED_TRACE(std::to_string(c.code) + " on " + std::string(stream_name(stream)));
      ManualClock clock;
      FeedHealth health("AAPL", clock.clock());
      health.row(stream);
      health.link_code(stream, c.code);
      for (auto passed = 0ms; passed < 3 * kDataVerdictWindow; passed += 100ms) {
        health.row(stream);
        health.settle();
        ASSERT_EQ(feed_state_name(health.current(stream).state), "live") << passed.count();
        ASSERT_EQ(health.current(stream).reason, "");
        ASSERT_EQ(feed_state_name(health.current(other(stream)).state), "live");
        clock.advance(100ms);
      }
      EXPECT_EQ(health.generation(), 0u);
    }
  }
}

// A quiet stream after each code: live until the window ends, then the code's state, dated from
// the code, while the other stream stays live.
TEST(FeedHealthProbation, AQuietStreamTurnsAtTheEndOfTheWindowFromTheCode) {
  for (const Interrupting& c : kInterrupting) {
    for (Stream stream : kStreams) {
      SCOPED_TRACE(std::to_string(c.code) + " on " + std::string(stream_name(stream)));
      ManualClock clock;
      FeedHealth health("AAPL", clock.clock());
      health.row(stream);
      clock.advance(3s);
      const TimePoint code_at = *clock.at;
      health.link_code(stream, c.code);
      clock.advance(kDataVerdictWindow - 1ms);
      health.settle();
      EXPECT_EQ(feed_state_name(health.current(stream).state), "live");
      EXPECT_EQ(health.generation(), 0u);
      clock.advance(1ms);
      health.settle();
      const FeedCondition now = health.current(stream);
      EXPECT_EQ(feed_state_name(now.state), feed_state_name(c.state));
      EXPECT_EQ(now.code, c.code);
      EXPECT_EQ(now.resubscribe, c.resubscribe);
      EXPECT_FALSE(now.reason.empty());
      EXPECT_EQ(now.since, code_at);
      EXPECT_EQ(health.generation(), 1u);
      EXPECT_EQ(feed_state_name(health.current(other(stream)).state), "live");
    }
  }
}

// The verdict does not hang on the relay's beat: read before the beat it already shows, and a
// row that comes after the window, before the beat, finds the stream dimmed and brings it back,
// two changes, as when the beat came between them.
TEST(FeedHealthProbation, TheVerdictIsDueAtTheEndOfTheWindowBeatOrNot) {
  ManualClock clock;
  FeedHealth health("AAPL", clock.clock());
  const TimePoint code_at = *clock.at;
  health.link_code(Stream::Depth, 2103);
  clock.advance(kDataVerdictWindow);
  EXPECT_EQ(health.current(Stream::Depth).state, FeedState::Interrupted);
  EXPECT_EQ(health.current(Stream::Depth).since, code_at);
  health.row(Stream::Depth);
  EXPECT_EQ(health.current(Stream::Depth).state, FeedState::Live);
  EXPECT_EQ(health.generation(), 2u);
}

TEST(FeedHealth, WaitingCountsDownOnTheClock) {
  ManualClock clock;
  FeedHealth health("AAPL", clock.clock());
  EXPECT_FALSE(health.counting_down());
  const TimePoint resume_at = *clock.at + 12s;
  health.waiting(Stream::Trades, resume_at);
  EXPECT_TRUE(health.counting_down());
  const FeedCondition waiting = health.current(Stream::Trades);
  EXPECT_EQ(waiting.state, FeedState::Waiting);
  ASSERT_TRUE(waiting.resume_at.has_value());
  EXPECT_EQ(*waiting.resume_at, resume_at);
  EXPECT_EQ(waiting.since, *clock.at);
  clock.advance(11s);
  EXPECT_EQ(health.current(Stream::Trades).state, FeedState::Waiting);
  clock.advance(1s);
  EXPECT_EQ(health.current(Stream::Trades).state, FeedState::Live);
  health.row(Stream::Trades);
  EXPECT_FALSE(health.counting_down());
}

// A quiet tape sends nothing after its request went out: the count-down ends with the time, and
// the beat's settle makes that one change for the page, once.
TEST(FeedHealth, TheWaitEndsWhenTheRequestGoesOutWithoutATrade) {
  ManualClock clock;
  FeedHealth health("AAPL", clock.clock());
  health.waiting(Stream::Trades, *clock.at + 12s);
  const uint64_t waiting = health.generation();
  clock.advance(12s);
  EXPECT_FALSE(health.counting_down()) << "nothing moves with the clock any more";
  health.settle();
  EXPECT_EQ(health.generation(), waiting + 1);
  EXPECT_EQ(health.current(Stream::Trades).state, FeedState::Live);
  health.settle();
  clock.advance(5s);
  health.settle();
  health.row(Stream::Trades);
  EXPECT_EQ(health.generation(), waiting + 1) << "said once";
  EXPECT_FALSE(health.counting_down());
}

}  // namespace
}  // namespace quire
