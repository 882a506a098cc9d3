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

}  // namespace
}  // namespace quire::test
