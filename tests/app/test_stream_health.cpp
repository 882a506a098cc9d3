// Each stream its own truth, against the gateway simulator: a refused trade request leaves the
// book live, rows that go on after a code for the whole connection leave both streams live, and
// rows that stop after one dim them until the link is back and rows prove it.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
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
  // Waits for a line of `log` that holds `part`.
  static bool logged(LogCapture& log, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : log.messages()) {
        if (line.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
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

// The client refuses the depth request of a gateway too old for it: the window gives the same
// reason as the log, not the end of a stream that never began.
TEST_F(StreamHealth, ADepthRequestTheClientRefusesIsShownWithItsReason) {
  GatewaySim sim({"--server-version", "130"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port());
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(wait_status([](const ordered_json& p) { return p["state"] == "ended"; }));
  const std::string text = statuses().back()["text"];
  EXPECT_EQ(text.rfind("Disconnected: server version 130 does not support SMART depth (needs "
                       "146) since ",
                       0),
            0u)
      << text;
  EXPECT_FALSE(*run(s->connected.lock()));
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
      std::chrono::duration_cast<std::chrono::milliseconds>(kDataVerdictWindow) / gui::kFramePeriod;
  ASSERT_TRUE(frames_beyond(frames + static_cast<std::size_t>(beats) + 5));
  for (const ordered_json& p : statuses()) EXPECT_EQ(p["trades_state"], "live") << p.dump();
  for (const std::string& line : log.messages()) {
    EXPECT_EQ(line.find("Trades for AAPL"), std::string::npos) << line;
  }
  run(commands::disconnect(shell, s));
}

// The simulator sends the code and no restore, and the rows go on: they are all the evidence.
// The code comes 3 s after the handshake, when both requests are open even on a loaded machine.
// Every change of state is sent to the page, so the statuses from the connect until a window's
// worth of beats after the code hold each moment the window showed.
TEST_F(StreamHealth, ACodeForTheConnectionWhileRowsFlowDimsNothing) {
  struct Case {
    const char* event;
    int32_t code;
  };
  const std::vector<Case> cases = {{"3:farm-broken:cashfarm", 2103},
                                   {"3:link-lost-data-flows", 1100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    shell = std::make_shared<FakeShell>();
    LogCapture log("quire::ibkr");
    LogCapture gateway_log("quire::tws");
    GatewaySim sim({"--event", c.event, "--events-once", "--rate", "40", "--trade-rate", "10"});
    ASSERT_NE(sim.port(), 0);
    auto s = state_for(sim.port());
    ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
    const std::string heard = "code " + std::to_string(c.code) + ":";
    ASSERT_TRUE(logged(gateway_log, heard)) << ::testing::PrintToString(gateway_log.messages());
    const std::size_t trades = shell->count("trade-update");
    const auto beats = std::chrono::duration_cast<std::chrono::milliseconds>(kDataVerdictWindow) /
                       gui::kFramePeriod;
    ASSERT_TRUE(frames_beyond(shell->count("depth-update") + static_cast<std::size_t>(beats) + 5));
    ASSERT_TRUE(shell->wait_for_count("trade-update", trades + 2, 60s));
    for (const ordered_json& p : statuses()) {
      EXPECT_EQ(p["depth_state"], "live") << p.dump();
      EXPECT_EQ(p["trades_state"], "live") << p.dump();
    }
    for (const std::string& line : log.messages()) {
      EXPECT_EQ(line.find("Market depth for AAPL"), std::string::npos) << line;
      EXPECT_EQ(line.find("Trades for AAPL"), std::string::npos) << line;
    }
    EXPECT_TRUE(*run(s->connected.lock()));
    run(commands::disconnect(shell, s));
  }
}

// A stock whose rows stop with the link: both streams dim, dated from the code, and only the
// restore followed by rows brings them back.
TEST_F(StreamHealth, RowsThatStopWithTheLinkDimBothStreamsUntilItIsBack) {
  LogCapture log("quire::ibkr");
  GatewaySim sim({"--event", "3:link-lost", "--event", "8:link-restored-data-kept", "--events-once",
                  "--rate", "40", "--trade-rate", "10"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port());
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(wait_status([](const ordered_json& p) {
    return p["depth_state"] == "interrupted" && p["trades_state"] == "interrupted";
  })) << ::testing::PrintToString(log.messages());
  ASSERT_TRUE(wait_status([](const ordered_json& p) { return p["state"] == "live"; }))
      << ::testing::PrintToString(log.messages());
  std::vector<ordered_json> seen = statuses();
  const auto dimmed = std::find_if(seen.begin(), seen.end(), [](const ordered_json& p) {
    return p["depth_state"] == "interrupted" && p["trades_state"] == "interrupted";
  });
  ASSERT_NE(dimmed, seen.end());
  EXPECT_EQ((*dimmed)["code"], 1100);
  const std::string text = (*dimmed)["text"];
  EXPECT_EQ(text.rfind("AAPL: gateway lost its link to the broker (1100) since ", 0), 0u) << text;
  const auto lines = log.messages();
  for (const char* line :
       {"Market depth for AAPL interrupted: gateway lost its link to the broker (1100)",
        "Trades for AAPL interrupted: gateway lost its link to the broker (1100)",
        "Market depth for AAPL is live again", "Trades for AAPL are live again"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << " in " << ::testing::PrintToString(lines);
  }
  run(commands::disconnect(shell, s));
}

}  // namespace
}  // namespace quire::test
