// The gateway's own rules kept across commands, against the simulator on the loopback host:
// a drag of the depth slider costs no new session and ends on its last depth, and a quick
// switch back to a symbol waits out the tick-by-tick spacing and then has its trades again.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_sim.hpp"
#include "log_capture.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/rt/spawn.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace commands = gui::commands;

// Every request the simulator logged, in arrival order, with the session it came on.
struct Request {
  int session = 0;
  ordered_json body;
};

std::vector<Request> requests(GatewaySim& sim) {
  std::vector<Request> out;
  for (auto& l : sim.lines()) {
    const auto marker = l.find(": request {");
    if (l.rfind("conn ", 0) != 0 || marker == std::string::npos) continue;
    auto body = ordered_json::parse(l.substr(marker + 10), nullptr, false);
    if (body.is_object()) out.push_back({std::stoi(l.substr(5)), std::move(body)});
  }
  return out;
}

std::vector<Request> requests_of(GatewaySim& sim, const std::string& type) {
  std::vector<Request> out;
  for (auto& r : requests(sim)) {
    if (r.body.value("type", "") == type) out.push_back(std::move(r));
  }
  return out;
}

// Sessions that asked for market data. A connection the simulator refused for a client id still
// held by the connection before it (the feeds let go of it a moment later) is not one.
std::size_t sessions(GatewaySim& sim) {
  std::set<int> asked;
  for (auto& r : requests(sim)) {
    const std::string type = r.body.value("type", "");
    if (type == "reqMktDepth" || type == "reqTickByTickData") asked.insert(r.session);
  }
  return asked.size();
}

class GatewayRules : public EngineTest {
 protected:
  std::shared_ptr<gui::AppState> state_for(uint16_t port, std::size_t depth = 7) {
    Args a = loopback_args();
    a.port = port;
    a.depth = depth;
    return gui::make_app_state(a);
  }
  void stop(std::shared_ptr<gui::AppState> s) { run(commands::disconnect(shell, std::move(s))); }
};

struct DragCase {
  std::string name;
  bool connected_first;  // the drag starts on a live connection, else after a disconnect
};

class SliderDrag : public GatewayRules, public testing::WithParamInterface<DragCase> {};

// 40 depth changes within half a second, as a drag of the slider from 11 to 50 sends them,
// each one a command of its own that runs while the others are under way.
TEST_P(SliderDrag, CostsAtMostOneSessionMoreAndEndsOnTheLastDepth) {
  GatewaySim sim({"--log-requests"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port());
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  if (!GetParam().connected_first) stop(s);

  std::vector<rt::TaskHandle> calls;
  for (std::uint64_t depth = 11; depth <= 50; ++depth) {
    calls.push_back(rt::spawn(executor,
                              [](shell::AppHandle app, std::shared_ptr<gui::AppState> st,
                                 std::uint64_t d) -> rt::Task<void> {
                                Status r =
                                    co_await commands::set_depth(std::move(app), std::move(st), d);
                                EXPECT_TRUE(r.ok()) << r.error();
                              }(shell, s, depth)));
    pause(12ms);
  }
  for (auto& call : calls) run(call.join());

  const auto state = run(commands::get_state(s));
  EXPECT_EQ(state.depth, 50u);
  EXPECT_EQ(state.ibkr_rows, 50);
  EXPECT_TRUE(state.connected);
  // The depth now asked for is the last one's; the simulator's log is read up to there.
  ASSERT_TRUE(sim.wait_for_line("\"num_rows\":50"));
  // The first connect's, and after a disconnect one more.
  EXPECT_EQ(sessions(sim), GetParam().connected_first ? 1u : 2u);
  const auto depth_requests = requests_of(sim, "reqMktDepth");
  ASSERT_FALSE(depth_requests.empty());
  EXPECT_EQ(depth_requests.back().body["num_rows"], 50);
  // Coalesced: far fewer requests than changes.
  EXPECT_LE(depth_requests.size(), 12u);
  if (GetParam().connected_first) {
    // Depth alone is asked for again: the tape of the live connection is left as it is.
    EXPECT_EQ(requests_of(sim, "reqTickByTickData").size(), 1u);
    EXPECT_EQ(requests_of(sim, "cancelTickByTickData").size(), 0u);
  }
  // The book fills again from the new request.
  const std::size_t frames = shell->events("depth-update").size();
  EXPECT_TRUE(shell->wait_for_count("depth-update", frames + 2));
  stop(s);
}

INSTANTIATE_TEST_SUITE_P(Drags, SliderDrag,
                         testing::Values(DragCase{"OnALiveConnection", true},
                                         DragCase{"AfterADisconnect", false}),
                         [](const testing::TestParamInfo<DragCase>& info) {
                           return info.param.name;
                         });

std::size_t count_lines(GatewaySim& sim, const std::string& needle) {
  std::size_t n = 0;
  for (auto& l : sim.lines()) n += l.find(needle) != std::string::npos;
  return n;
}

std::vector<std::string> symbols_of(const std::vector<Request>& list) {
  std::vector<std::string> out;
  for (auto& r : list) out.push_back(r.body["contract"]["symbol"]);
  return out;
}

bool saw_feed_text(const std::vector<RecordedEvent>& all, const std::string& needle) {
  for (auto& e : all) {
    if (e.name == "feed-status" && e.payload.value("text", "").find(needle) != std::string::npos)
      return true;
  }
  return false;
}

// The gateway's own 15 s, as the simulator keeps it by default: AAPL, MSFT and AAPL again
// within a few seconds. The second AAPL request waits its turn instead of being refused, the
// page is told when the trades resume, and then they do.
TEST_F(GatewayRules, AQuickSwitchBackWaitsOutTheTickByTickRuleAndGetsItsTradesBack) {
  GatewaySim sim({"--log-requests"});
  ASSERT_NE(sim.port(), 0);
  LogCapture feed_log(std::string(quire::log::kIbkr));
  auto s = state_for(sim.port());
  for (const char* symbol : {"AAPL", "MSFT", "AAPL"}) {
    ASSERT_TRUE(run(commands::connect(shell, s, symbol, 7)).ok()) << symbol;
  }
  const std::size_t trades_before = shell->events("trade-update").size();
  EXPECT_TRUE(shell->wait_until(
      [](const std::vector<RecordedEvent>& all) { return saw_feed_text(all, "trades resume in"); },
      20s))
      << "the page is told the trades wait";
  ASSERT_TRUE(shell->wait_for_count("trade-update", trades_before + 1, 60s))
      << "AAPL's trades come back";
  EXPECT_EQ(symbols_of(requests_of(sim, "reqTickByTickData")),
            (std::vector<std::string>{"AAPL", "MSFT", "AAPL"}));
  EXPECT_EQ(count_lines(sim, "error 10190"), 0u) << "no request the gateway refuses";
  bool said = false;
  for (auto& m : feed_log.messages())
    said |= m.rfind("Tick-by-tick request for AAPL waits", 0) == 0;
  EXPECT_TRUE(said);
  stop(s);
}

// --reconnect, and a gateway that halts the depth stream (316) while the connection and the
// trades go on: depth alone is asked for again, on the same session, and the tape is not torn
// down.
TEST_F(GatewayRules, AHaltedDepthStreamIsAskedForAgainAloneOnTheLiveConnection) {
  GatewaySim sim({"--log-requests", "--event", "1:depth-halted"});
  ASSERT_NE(sim.port(), 0);
  Args a = loopback_args();
  a.port = sim.port();
  a.reconnect = true;
  auto s = gui::make_app_state(a);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  for (int i = 0; i < 3000 && requests_of(sim, "reqMktDepth").size() < 2; ++i) pause(10ms);
  ASSERT_EQ(requests_of(sim, "reqMktDepth").size(), 2u) << "depth asked for again";
  const std::size_t frames = shell->events("depth-update").size();
  EXPECT_TRUE(shell->wait_for_count("depth-update", frames + 2)) << "the ladder moves again";
  EXPECT_EQ(sessions(sim), 1u);
  EXPECT_EQ(requests_of(sim, "reqTickByTickData").size(), 1u);
  EXPECT_EQ(requests_of(sim, "cancelTickByTickData").size(), 0u);
  EXPECT_TRUE(run(commands::get_state(s)).connected);
  stop(s);
}

// --reconnect, and a gateway whose link came back with the subscriptions lost (1101): both
// streams are asked for again on the same session, the trades within the tick-by-tick spacing
// (shortened here on both sides: this test is not about its length).
TEST_F(GatewayRules, SubscriptionsLostWithTheLinkAreAskedForAgainWithinTheSpacing) {
  GatewaySim sim(
      {"--log-requests", "--tick-by-tick-interval", "2", "--event", "0.5:link-restored-data-lost"});
  ASSERT_NE(sim.port(), 0);
  Args a = loopback_args();
  a.port = sim.port();
  a.reconnect = true;
  auto s = gui::make_app_state(a, 3s);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  for (int i = 0; i < 3000 && requests_of(sim, "reqTickByTickData").size() < 2; ++i) pause(10ms);
  ASSERT_EQ(requests_of(sim, "reqTickByTickData").size(), 2u) << "trades asked for again";
  const std::size_t trades = shell->events("trade-update").size();
  EXPECT_TRUE(shell->wait_for_count("trade-update", trades + 1, 30s)) << "the tape moves again";
  EXPECT_EQ(requests_of(sim, "reqMktDepth").size(), 2u);
  EXPECT_EQ(sessions(sim), 1u);
  EXPECT_EQ(count_lines(sim, "error 10190"), 0u);
  EXPECT_TRUE(saw_feed_text(shell->events(), "trades resume in"));
  stop(s);
}

// Another client of the gateway asked for AAPL's trades a moment before ours, so the gateway
// refuses ours for its pacing (the simulator's stand-in code, 10190): the tape alone says so
// while the book stays live, and --reconnect asks for the trades again once this application's
// spacing allows, on the same session, without touching the depth request. Both spacings are
// shortened: this test is not about their length.
TEST_F(GatewayRules, ATradeRequestRefusedForThePacingDimsTheTapeAloneAndIsAskedAgain) {
  GatewaySim sim(
      {"--log-requests", "--tick-by-tick-interval", "5", "--rate", "40", "--trade-rate", "10"});
  ASSERT_NE(sim.port(), 0);
  Args first_args = loopback_args();
  first_args.port = sim.port();
  first_args.client_id = 1200;
  auto first = gui::make_app_state(first_args, 6s);
  auto first_shell = std::make_shared<FakeShell>();
  ASSERT_TRUE(run(commands::connect(first_shell, first, "AAPL", 7)).ok());
  ASSERT_TRUE(sim.wait_for_line("\"type\":\"reqTickByTickData\""));

  Args a = loopback_args();
  a.port = sim.port();
  a.reconnect = true;
  auto s = gui::make_app_state(a, 6s);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  const auto refused = [](const ordered_json& p) {
    return p.value("trades_state", "") == "lost" && p["trades_code"] == 10190;
  };
  ASSERT_TRUE(shell->wait_until(
      [&](const std::vector<RecordedEvent>& all) {
        for (auto& e : all) {
          if (e.name == "feed-status" && refused(e.payload)) return true;
        }
        return false;
      },
      30s))
      << "the tape is told its request was refused";
  for (auto& e : shell->events("feed-status")) {
    EXPECT_EQ(e.payload["depth_state"], "live") << e.payload.dump();
    if (!refused(e.payload)) continue;
    const std::string text = e.payload["text"];
    EXPECT_EQ(text.rfind("AAPL: trades refused: too many tick-by-tick requests (10190) since ", 0),
              0u)
        << text;
  }
  ASSERT_TRUE(shell->wait_for_count("trade-update", 1, 60s)) << "AAPL's trades come after all";
  EXPECT_TRUE(saw_feed_text(shell->events(), "trades resume in"));
  for (auto& e : shell->events("feed-status")) {
    EXPECT_EQ(e.payload["depth_state"], "live") << e.payload.dump();
  }
  EXPECT_EQ(requests_of(sim, "reqTickByTickData").size(), 3u) << "the other's, ours, ours again";
  EXPECT_EQ(count_lines(sim, "error 10190"), 1u);
  EXPECT_EQ(requests_of(sim, "reqMktDepth").size(), 2u) << "one each, ours kept";
  EXPECT_EQ(sessions(sim), 2u);
  stop(s);
  run(commands::disconnect(first_shell, first));
}

// --reconnect after the gateway restarted a moment after the first requests: the new
// connection's depth comes at once, its trades wait out the spacing since the first connection's
// request (the simulator counts it across the restart), and then come. Both spacings shortened.
TEST_F(GatewayRules, AReconnectSoonAfterTheFirstRequestWaitsOutTheTickByTickRule) {
  GatewaySim sim({"--log-requests", "--tick-by-tick-interval", "5", "--trade-rate", "10",
                  "--events-once", "--event", "1:restart:1"});
  ASSERT_NE(sim.port(), 0);
  Args a = loopback_args();
  a.port = sim.port();
  a.reconnect = true;
  auto s = gui::make_app_state(a, 6s);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(shell->wait_until(
      [](const std::vector<RecordedEvent>& all) {
        std::size_t connected = 0;
        for (auto& e : all) {
          connected += e.name == "connection-status" && e.payload["connected"] == true;
        }
        return connected >= 2;
      },
      60s))
      << "connected again";
  const std::size_t trades = shell->count("trade-update");
  ASSERT_TRUE(shell->wait_for_count("trade-update", trades + 1, 60s)) << "the tape moves again";
  EXPECT_TRUE(saw_feed_text(shell->events(), "trades resume in"));
  EXPECT_EQ(count_lines(sim, "error 10190"), 0u) << "no request the gateway refuses";
  EXPECT_EQ(symbols_of(requests_of(sim, "reqTickByTickData")),
            (std::vector<std::string>{"AAPL", "AAPL"}));
  EXPECT_EQ(sessions(sim), 2u);
  stop(s);
}

// A gateway that sends 5 rows a side whatever is asked: said once in the log, and a slider
// that goes past 5 asks for nothing more.
TEST_F(GatewayRules, AGatewaysRowCapIsSaidOnceAndNotAskedPast) {
  GatewaySim sim({"--log-requests", "--max-rows", "5", "--rate", "400"});
  ASSERT_NE(sim.port(), 0);
  LogCapture feed_log(std::string(quire::log::kIbkr));
  auto s = state_for(sim.port());
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  const std::string line = "the gateway sends at most 5 rows a side for AAPL";
  const auto said = [&] {
    std::size_t n = 0;
    for (auto& m : feed_log.messages()) n += m == line;
    return n;
  };
  for (int i = 0; i < 6000 && said() == 0; ++i) pause(10ms);
  ASSERT_EQ(said(), 1u);
  for (std::uint64_t depth : {12u, 20u, 35u, 50u}) {
    ASSERT_TRUE(run(commands::set_depth(shell, s, depth)).ok());
  }
  EXPECT_EQ(run(commands::get_state(s)).depth, 50u);
  EXPECT_EQ(symbols_of(requests_of(sim, "reqMktDepth")).size(), 1u) << "nothing more asked";
  EXPECT_EQ(sessions(sim), 1u);
  EXPECT_EQ(said(), 1u);
  stop(s);
}

}  // namespace
}  // namespace quire::test
