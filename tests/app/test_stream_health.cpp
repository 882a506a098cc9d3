// Each stream its own truth, against the gateway simulator: a refused trade request leaves the
// book live, and rows that go on after a code for the whole connection bring both streams back
// without a restore.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_sim.hpp"
#include "log_capture.hpp"
#include "quire/feed_health.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/relays.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace commands = gui::commands;

class StreamHealth : public EngineTest {
 protected:
  std::shared_ptr<gui::AppState> state_for(uint16_t port) {
    Args a = loopback_args();
    a.port = port;
    return gui::make_app_state(a);
  }
  std::vector<ordered_json> statuses() const {
    std::vector<ordered_json> out;
    for (auto& e : shell->events("feed-status")) out.push_back(e.payload);
    return out;
  }
  // Waits for a feed-status for which `done` holds.
  bool wait_status(const std::function<bool(const ordered_json&)>& done) {
    return shell->wait_until(
        [&](const std::vector<RecordedEvent>& all) {
          for (auto& e : all) {
            if (e.name == "feed-status" && done(e.payload)) return true;
          }
          return false;
        },
        60s);
  }
  bool frames_beyond(std::size_t n) {
    return shell->wait_until(
        [n](const std::vector<RecordedEvent>& all) {
          std::size_t frames = 0;
          for (auto& e : all) frames += e.name == "depth-update";
          return frames > n;
        },
        60s);
  }
};

TEST_F(StreamHealth, ARefusedTradeRequestLeavesTheBookLive) {
  sim::test::ScriptFile script(
      "on reqTickByTickData AAPL\n"
      "4|2|$ID|10089|Requested market data requires additional subscription for API.||\n");
  GatewaySim sim({"--script", script.path(), "--rate", "40"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port());
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(wait_status([](const ordered_json& p) { return p["trades_state"] == "lost"; }));

  const ordered_json refused = statuses().back();
  EXPECT_EQ(refused["depth_state"], "live");
  EXPECT_EQ(refused["depth_code"], nullptr);
  EXPECT_EQ(refused["trades_code"], 10089);
  const std::string text = refused["text"];
  EXPECT_EQ(text.rfind(
                "AAPL: trades refused: market data needs a further subscription (10089) since ", 0),
            0u)
      << text;
  // The book goes on: more frames, and never a word against depth.
  ASSERT_TRUE(frames_beyond(shell->count("depth-update") + 3));
  for (const ordered_json& p : statuses()) EXPECT_EQ(p["depth_state"], "live") << p.dump();
  EXPECT_TRUE(*run(s->connected.lock()));
  run(commands::disconnect(shell, s));
}

// 10089 with delayed trades after it was advice: the tape never dims and the log says nothing
// against the trades. The trades come at once after the code; the frames after them, at most
// one per beat, span the time the code waits for data and more.
TEST_F(StreamHealth, TradesThatFollowAnAdvisoryLeaveTheTapeLive) {
  sim::test::ScriptFile script(
      "on reqTickByTickData AAPL\n"
      "4|2|$ID|10089|Requested market data requires additional subscription for API. Delayed "
      "market data is available.||\n"
      "99|$ID|2|1765809007|189.51|100|0|NSDQ||\n"
      "99|$ID|2|1765809008|189.52|200|0|ARCA||\n");
  GatewaySim sim({"--script", script.path(), "--rate", "40"});
  ASSERT_NE(sim.port(), 0);
  LogCapture log("quire::ibkr");
  auto s = state_for(sim.port());
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(shell->wait_for_count("trade-update", 2, 60s));
  const std::size_t frames = shell->count("depth-update");
  const auto beats =
      std::chrono::duration_cast<std::chrono::milliseconds>(kDataAfterAdvisory) / gui::kFramePeriod;
  ASSERT_TRUE(frames_beyond(frames + static_cast<std::size_t>(beats) + 5));
  for (const ordered_json& p : statuses()) EXPECT_EQ(p["trades_state"], "live") << p.dump();
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Trades for AAPL"), std::string::npos) << line;
  }
  run(commands::disconnect(shell, s));
}

// The simulator sends the code and no restore; the rows that follow are all the evidence. The
// code comes 3 s after the handshake, when both requests are open even on a loaded machine.
TEST_F(StreamHealth, RowsAfterACodeForTheConnectionBringBothStreamsBack) {
  struct Case {
    const char* event;
    int32_t code;
    std::string interrupted;  // the depth stream's line
  };
  const std::vector<Case> cases = {
      {"3:farm-broken:cashfarm", 2103,
       "Market depth for AAPL interrupted: gateway lost its market data farm (2103)"},
      {"3:link-lost-data-flows", 1100,
       "Market depth for AAPL interrupted: gateway lost its link to the broker (1100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    shell = std::make_shared<FakeShell>();
    LogCapture log("quire::ibkr");
    GatewaySim sim({"--event", c.event, "--events-once", "--rate", "40", "--trade-rate", "10"});
    ASSERT_NE(sim.port(), 0);
    auto s = state_for(sim.port());
    ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
    // Only a change away from live and back sends a live status.
    ASSERT_TRUE(wait_status([](const ordered_json& p) { return p["state"] == "live"; }))
        << ::testing::PrintToString(log.messages());
    const auto lines = log.messages();
    const auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(c.interrupted)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("Market depth for AAPL is live again")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("Trades for AAPL are live again")) << ::testing::PrintToString(lines);
    const ordered_json last = statuses().back();
    EXPECT_EQ(last["depth_state"], "live");
    EXPECT_EQ(last["trades_state"], "live");
    EXPECT_EQ(last["text"], "AAPL");
    run(commands::disconnect(shell, s));
  }
}

}  // namespace
}  // namespace quire::test
