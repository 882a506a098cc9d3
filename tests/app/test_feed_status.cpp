// What the page is told about each stream: the status line's words, the connection's state as a
// whole, and each stream's own state and code, which decide what the page dims.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/gui/payloads.hpp"

namespace quire::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

// 14:30:07 UTC.
const TimePoint kSince = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 14h + 30min + 7s;

// Builds a condition for each of the two streams, hands the pair to feed_status with a chosen
// current time, and checks the resulting words, overall state and per-stream fields. The helpers
// share one start time, which is why the expected texts end in 14:30:07, and live() relies on a
// default FeedCondition being live. A table covers which stream leads and how waits are counted
// down; a second test fixes the JSON form, including that of reconnecting_status.
FeedCondition live() {
  FeedCondition c;
  c.since = kSince;
  return c;
}
// The caller picks the state, while the words and both flags come from classify_gateway_code, so
// the texts expected below change with that classification. A code it doesn't know gets the reason
// "?" and both flags false.
FeedCondition from_code(FeedState state, int32_t code) {
  const std::optional<CodeEffect> effect = classify_gateway_code(code);
  return FeedCondition{.state = state,
                       .code = code,
                       .reason = std::string(effect ? effect->words : "?"),
                       .since = kSince,
                       .resubscribe = effect && effect->resubscribe,
                       .refused = effect && effect->refused};
}
// Takes the wait as a length but stores the moment it ends, so the seconds shown depend on the
// time given to feed_status: 12 s left at the start reads as 8 s four seconds later.
FeedCondition waiting(std::chrono::milliseconds left) {
  return FeedCondition{.state = FeedState::Waiting,
                       .reason = "waits for the gateway's pacing",
                       .since = kSince,
                       .resume_at = kSince + left};
}
// The client could not make the request: its own words, no code.
FeedCondition failed(std::string reason) {
  // Shares the Lost state with streams the gateway stopped, but the failed flag makes the text say
  // "trades failed", where code 10089 gives "trades refused" and code 316 gives "depth lost".
  return FeedCondition{
      .state = FeedState::Lost, .reason = std::move(reason), .since = kSince, .failed = true};
}
// Given for both streams, this yields a line that opens with "Disconnected:" instead of the
// symbol, though the payload's symbol field is still filled.
FeedCondition ended() {
  FeedCondition c;
  c.state = FeedState::Ended;
  c.reason = "the gateway closed the connection";
  c.since = kSince;
  return c;
}

// The two conditions are the input; text, state and code are what is expected for the connection
// as a whole. Per-stream results need no columns, as the loop derives them from the conditions.
struct StatusCase {
  const char* name;
  FeedCondition depth;
  FeedCondition trades;
  std::chrono::milliseconds now_after;  // the time shown, after kSince
  std::string text;
  std::string state;
  std::optional<int32_t> code;
};

TEST(FeedStatus, SaysWhichStreamAndWhy) {
  using S = FeedState;
  // One cause shared by both streams is told once, without naming a stream. If one stream is live,
  // the other sets the overall state and code. If both are troubled for different reasons, depth
  // comes first: Interrupted with 2103 leads although trades are Lost with 354. Waits round up, so
  // 12 s less 11.9 s leaves 0.1 s and reads as 1 s, and two waits of different length are listed
  // separately.
  const std::vector<StatusCase> cases = {
      {"both live", live(), live(), 0ms, "AAPL", "live", std::nullopt},
      {"one cause for both", from_code(S::Interrupted, 1100), from_code(S::Interrupted, 1100), 0ms,
       "AAPL: gateway lost its link to the broker (1100) since 14:30:07", "interrupted", 1100},
      {"trades refused, depth live", live(), from_code(S::Lost, 10089), 0ms,
       "AAPL: trades refused: market data needs a further subscription (10089) since 14:30:07",
       "lost", 10089},
      {"depth lost, trades live", from_code(S::Lost, 316), live(), 0ms,
       "AAPL: depth lost: gateway halted the depth stream (316) since 14:30:07", "lost", 316},
      {"depth interrupted, trades live again", from_code(S::Interrupted, 2103), live(), 0ms,
       "AAPL: depth interrupted: gateway lost its market data farm (2103) since 14:30:07",
       "interrupted", 2103},
      {"each its own cause, depth first", from_code(S::Interrupted, 2103), from_code(S::Lost, 354),
       0ms,
       "AAPL: depth interrupted: gateway lost its market data farm (2103) since 14:30:07; "
       "trades refused: no market data subscription for this symbol (354) since 14:30:07",
       "interrupted", 2103},
      {"trades wait", live(), waiting(12s), 0ms, "AAPL: trades resume in 12 s", "waiting",
       std::nullopt},
      {"trades wait, counted down", live(), waiting(12s), 4s, "AAPL: trades resume in 8 s",
       "waiting", std::nullopt},
      {"part of a second left is a second", live(), waiting(12s), 11900ms,
       "AAPL: trades resume in 1 s", "waiting", std::nullopt},
      {"both wait: each named", waiting(3s), waiting(12s), 0ms,
       "AAPL: depth resume in 3 s; trades resume in 12 s", "waiting", std::nullopt},
      {"trades failed in the client, depth live", live(),
       failed("server version 130 does not support tick-by-tick data (needs 137)"), 0ms,
       "AAPL: trades failed: server version 130 does not support tick-by-tick data (needs 137) "
       "since 14:30:07",
       "lost", std::nullopt},
      {"ended", ended(), ended(), 0ms,
       "Disconnected: the gateway closed the connection since 14:30:07", "ended", std::nullopt},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The current time is an argument, so the countdown cases run without sleeping.
    const FeedStatusPayload p = feed_status(c.depth, c.trades, "AAPL", kSince + c.now_after);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.code, c.code);
    EXPECT_EQ(p.symbol, "AAPL");
    EXPECT_EQ(p.depth_state, feed_state_name(c.depth.state));
    EXPECT_EQ(p.trades_state, feed_state_name(c.trades.state));
    // A condition without a code holds 0 where the payload's optional is empty, and value_or(0)
    // brings the two together.
    EXPECT_EQ(p.depth_code.value_or(0), c.depth.code);
    EXPECT_EQ(p.trades_code.value_or(0), c.trades.code);
  }
}

TEST(FeedStatus, JsonKeepsItsKeysAndAddsEachStream) {
  // One live and one lost stream make the overall fields differ from those for depth, so a mix-up
  // between them would show.
  const FeedStatusPayload p =
      feed_status(live(), from_code(FeedState::Lost, 10089), "AAPL", kSince);
  // ordered_json compares the order of keys as well as their values, so moving a key fails here
  // too. A stream without a code keeps its key, with null as the value.
  EXPECT_EQ(to_json(p), (ordered_json{{"state", "lost"},
                                      {"symbol", "AAPL"},
                                      {"code", 10089},
                                      {"text",
                                       "AAPL: trades refused: market data needs a further "
                                       "subscription (10089) since 14:30:07"},
                                      {"depth_state", "live"},
                                      {"depth_code", nullptr},
                                      {"trades_state", "lost"},
                                      {"trades_code", 10089}}));
  // The numbers are the seconds until the next attempt and the attempt's count, in that order.
  // Neither stream has a state of its own here, so both repeat the overall one.
  const ordered_json again = to_json(reconnecting_status("AAPL", 4, 2));
  EXPECT_EQ(again["state"], "reconnecting");
  EXPECT_EQ(again["depth_state"], "reconnecting");
  EXPECT_EQ(again["trades_state"], "reconnecting");
  EXPECT_EQ(again["text"], "Reconnecting in 4 s (attempt 2)");
}

}  // namespace
}  // namespace quire::gui
