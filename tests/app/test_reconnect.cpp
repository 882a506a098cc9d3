// --reconnect against the gateway simulator on the loopback host: a connection that ends by
// itself is made again, the page is told how long until the next attempt, and the user's own
// Disconnect stops it.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_sim.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
namespace commands = gui::commands;

// Each test builds its own state through state_for(), because the port is known only once its
// simulator runs and the reconnect option differs between tests. The helpers read the outcome from
// the events recorded by the shell.
class Reconnect : public EngineTest {
 protected:
  std::shared_ptr<gui::AppState> state_for(uint16_t port, bool reconnect) {
    Args a = loopback_args();
    a.port = port;
    a.reconnect = reconnect;
    return gui::make_app_state(a);
  }
  // Static and given the events, so that the wait predicates can count in the list wait_until
  // hands them.
  static std::size_t connected_count(const std::vector<RecordedEvent>& all) {
    std::size_t n = 0;
    // The condition adds 1 for each connection-status event that reports connected and 0 for any
    // other event.
    for (auto& e : all) n += e.name == "connection-status" && e.payload["connected"] == true;
    return n;
  }
  std::size_t connected_count() const { return connected_count(shell->events()); }
  bool wait_connected(std::size_t n) {
    // At least n, not exactly n, since a further connection may already have been made when the
    // events are looked at.
    return shell->wait_until(
        [n](const std::vector<RecordedEvent>& all) { return connected_count(all) >= n; }, 30s);
  }
  static std::vector<std::string> reconnect_texts(const std::vector<RecordedEvent>& all) {
    std::vector<std::string> out;
    for (auto& e : all) {
      if (e.name == "feed-status" && e.payload["state"] == "reconnecting") {
        out.push_back(e.payload["text"]);
      }
    }
    return out;
  }
  std::vector<std::string> reconnect_texts() const { return reconnect_texts(shell->events()); }
};

TEST_F(Reconnect, AConnectionTheGatewayDropsIsMadeAgain) {
  GatewaySim sim({"--drop-after", "40"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port(), true);
  ASSERT_TRUE(run(commands::connect(shell, s, "aapl", 7)).ok());
  // The first connected event belongs to the connect call, so a second one can only come from a
  // reconnect.
  ASSERT_TRUE(wait_connected(2)) << "connected again after the drop";

  const auto texts = reconnect_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Reconnecting in 1 s (attempt 1)");
  // Between the two: the end, said with its reason, then the wait.
  std::vector<std::string> order;
  for (auto& e : shell->events()) {
    if (e.name == "connection-status")
      order.push_back(e.payload["connected"] == true ? "up" : "down");
    if (e.name == "feed-status") order.push_back(e.payload["state"]);
  }
  // The fifth entry is there because the second "up" follows the four compared below. The check
  // also keeps begin() + 4 inside the list.
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"up", "down", "ended", "reconnecting"}));
  // Ends the reconnecting while the simulator still exists, before it goes out of scope.
  run(commands::disconnect(shell, s));
}

TEST_F(Reconnect, DisconnectStopsAReconnectUnderWay) {
  GatewaySim sim({"--drop-after", "40"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port(), true);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  // Waiting for the first "reconnecting" message makes the Disconnect land after the drop, with
  // the next attempt already announced.
  ASSERT_TRUE(shell->wait_until(
      [](const std::vector<RecordedEvent>& all) { return !reconnect_texts(all).empty(); }, 30s));
  run(commands::disconnect(shell, s));
  // Counted after disconnect has returned, so only a connection made later can change the number.
  const std::size_t after_stop = connected_count();
  pause(2500ms);  // past the first attempt's wait
  EXPECT_EQ(connected_count(), after_stop) << "no connect after Disconnect";
  // The guard returned by the lock is a temporary, so the lock is released again at the end of
  // this statement.
  EXPECT_FALSE(run(s->connected.lock()).operator*());
}

TEST_F(Reconnect, WithoutTheOptionTheEndStaysTheEnd) {
  GatewaySim sim({"--drop-after", "40"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port(), false);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(shell->wait_for_count("feed-status", 1, 30s));
  // Longer than the 1 s wait before a first attempt, so a reconnect made in spite of the option
  // would show in the count below.
  pause(2500ms);
  EXPECT_EQ(connected_count(), 1u);
  EXPECT_TRUE(reconnect_texts().empty());
}

}  // namespace
}  // namespace quire::test
