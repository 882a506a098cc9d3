// A relay that fails says so in one ERROR line and ends the connection as a closed socket
// would: the page hears "connection-status" false and a "feed-status" saying why. A page that
// refuses events is named once, not once per event.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_sim.hpp"
#include "log_capture.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
namespace commands = gui::commands;

std::vector<std::string> errors_of(LogCapture& capture) {
  std::vector<std::string> out;
  for (const LogLine& line : capture.lines()) {
    if (line.level == spdlog::level::err) out.push_back(line.message);
  }
  return out;
}

class TaskFailure : public EngineTest {
 protected:
  std::shared_ptr<gui::AppState> state_for(uint16_t port) {
    Args a = loopback_args();
    a.port = port;
    return gui::make_app_state(a);
  }
  // The first "feed-status" that says the connection ended, after a "connection-status" false.
  static bool ended(const std::vector<RecordedEvent>& all) {
    bool down = false;
    for (const auto& e : all) {
      if (e.name == "connection-status" && e.payload["connected"] == false) down = true;
      if (down && e.name == "feed-status" && e.payload["state"] == "ended") return true;
    }
    return false;
  }
  std::string ended_text() const {
    for (const auto& e : shell->events("feed-status")) {
      if (e.payload["state"] == "ended") return e.payload["text"];
    }
    return {};
  }
};

TEST_F(TaskFailure, ARelayThatThrowsEndsTheConnectionAndSaysWhy) {
  struct Case {
    const char* event;  // the event whose emit throws
    const char* line;   // how the ERROR line begins
    const char* shown;  // how the page's text begins
  };
  const Case cases[] = {
      {"depth-update", "Depth relay for AAPL failed: the shell broke on depth-update",
       "Disconnected: the depth relay failed: the shell broke on depth-update since "},
      {"trade-update", "Trade relay for AAPL failed: the shell broke on trade-update",
       "Disconnected: the trade relay failed: the shell broke on trade-update since "},
  };
  for (const Case& c : cases) {
    shell = std::make_shared<FakeShell>();
    GatewaySim sim;
    ASSERT_NE(sim.port(), 0);
    auto s = state_for(sim.port());
    LogCapture capture{std::string(log::kGui)};
    Status connected = run(commands::connect(shell, s, "AAPL", 7));
    ASSERT_TRUE(connected.ok()) << connected.error();
    ASSERT_TRUE(shell->wait_for_count(c.event, 1, 30s)) << c.event;
    shell->throw_on_emit(c.event);
    ASSERT_TRUE(shell->wait_until(ended, 30s)) << c.event;
    EXPECT_EQ(ended_text().rfind(c.shown, 0), 0u) << ended_text();
    EXPECT_FALSE(*run(s->connected.lock())) << c.event;
    const std::vector<std::string> errors = errors_of(capture);
    ASSERT_EQ(errors.size(), 1u) << c.event;
    EXPECT_EQ(errors[0], c.line);
    run(commands::disconnect(shell, s));
  }
}

TEST_F(TaskFailure, APageThatRefusesEventsIsNamedOnce) {
  GatewaySim sim;
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port());
  LogCapture capture{std::string(log::kGui)};
  shell->fail_emit(true);
  Status connected = run(commands::connect(shell, s, "AAPL", 7));
  ASSERT_TRUE(connected.ok()) << connected.error();
  ASSERT_TRUE(shell->wait_for_count("depth-update", 3, 30s));
  ASSERT_TRUE(shell->wait_for_count("trade-update", 3, 30s));
  run(commands::disconnect(shell, s));
  std::vector<std::string> errors = errors_of(capture);
  // One line for each sender, for the first event it sent. The two relays run side by side:
  // either may be first.
  std::vector<std::string> want = {
      "The page refused the connect routine's \"company-info\" event: emit refused; later "
      "refusals are not logged",
      "The page refused the depth relay's \"depth-update\" event: emit refused; later refusals "
      "are not logged",
      "The page refused the disconnect command's \"connection-status\" event: emit refused; "
      "later refusals are not logged",
      "The page refused the trade relay's \"trade-update\" event: emit refused; later refusals "
      "are not logged"};
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, want);
}

// Not the relays alone: the connect routine and the disconnect command say so too.
TEST_F(TaskFailure, AStatusThePageRefusesOnConnectAndDisconnectIsNamed) {
  GatewaySim sim;
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port());
  LogCapture capture{std::string(log::kGui)};
  shell->refuse("connection-status");
  Status connected = run(commands::connect(shell, s, "AAPL", 7));
  ASSERT_TRUE(connected.ok()) << connected.error();
  run(commands::disconnect(shell, s));
  EXPECT_EQ(shell->count("connection-status"), 2u);
  const std::vector<std::string> want = {
      "The page refused the connect routine's \"connection-status\" event: emit refused; later "
      "refusals are not logged",
      "The page refused the disconnect command's \"connection-status\" event: emit refused; "
      "later refusals are not logged"};
  EXPECT_EQ(errors_of(capture), want);
}

}  // namespace
}  // namespace quire::test
