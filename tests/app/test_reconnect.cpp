// --reconnect against the gateway simulator on the loopback host: a connection that ends by
// itself is made again, the page is told how long until the next attempt, and the user's own
// Disconnect stops it.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "gateway_sim.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/relays.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
namespace commands = gui::commands;

class Reconnect : public EngineTest {
 protected:
  std::shared_ptr<gui::AppState> state_for(uint16_t port, bool reconnect) {
    Args a = loopback_args();
    a.port = port;
    a.reconnect = reconnect;
    return gui::make_app_state(a);
  }
  static std::size_t connected_count(const std::vector<RecordedEvent>& all) {
    std::size_t n = 0;
    for (auto& e : all) n += e.name == "connection-status" && e.payload["connected"] == true;
    return n;
  }
  std::size_t connected_count() const { return connected_count(shell->events()); }
  bool wait_connected(std::size_t n) {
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
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"up", "down", "ended", "reconnecting"}));
  run(commands::disconnect(shell, s));
}

TEST_F(Reconnect, DisconnectStopsAReconnectUnderWay) {
  GatewaySim sim({"--drop-after", "40"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port(), true);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(shell->wait_until(
      [](const std::vector<RecordedEvent>& all) { return !reconnect_texts(all).empty(); }, 30s));
  run(commands::disconnect(shell, s));
  const std::size_t after_stop = connected_count();
  pause(2500ms);  // past the first attempt's wait
  EXPECT_EQ(connected_count(), after_stop) << "no connect after Disconnect";
  EXPECT_FALSE(run(s->connected.lock()).operator*());
}

TEST_F(Reconnect, WithoutTheOptionTheEndStaysTheEnd) {
  GatewaySim sim({"--drop-after", "40"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port(), false);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  ASSERT_TRUE(shell->wait_for_count("feed-status", 1, 30s));
  pause(2500ms);
  EXPECT_EQ(connected_count(), 1u);
  EXPECT_TRUE(reconnect_texts().empty());
}

// A loopback port that refuses connections: bound, never listening, for as long as it lives.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

rt::Task<void> connect_and_fail(shell::AppHandle app, std::shared_ptr<gui::AppState> state) {
  Status status = co_await commands::connect(std::move(app), std::move(state), "MSFT", 7);
  EXPECT_FALSE(status.ok()) << "the port refuses";
}

// The user's Connect or Disconnect against a depth stream that ends at the same moment, the
// relay seeing the end first or last: whichever wins, no reconnect is left once the user's
// command returned. The relay runs as the connect routine starts it, over a channel the test
// ends; the Connect goes to a port that refuses, so it fails and leaves nothing running.
TEST_F(Reconnect, AStreamEndingAsTheUserConnectsOrDisconnectsLeavesNoReconnect) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  enum class Command { Connect, Disconnect };
  struct Case {
    const char* name;
    Command command;
    bool stream_ends_first;
  };
  const Case cases[] = {
      {"disconnect, stream ends first", Command::Disconnect, true},
      {"disconnect, stream ends last", Command::Disconnect, false},
      {"connect, stream ends first", Command::Connect, true},
      {"connect, stream ends last", Command::Connect, false},
  };
  constexpr int kRounds = 150;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      auto s = state_for(refusing.port(), true);
      {
        auto symbol = run(s->symbol.lock());
        *symbol = "AAPL";
      }
      auto [tx, rx] = rt::channel<DepthUpdate>(4);
      std::optional<rt::Sender<DepthUpdate>> stream(std::move(tx));
      auto [stop_sender, shutdown] = rt::watch(false);
      {
        auto stop_tx = run(s->stop_tx.lock());
        *stop_tx = std::move(stop_sender);
      }
      const uint64_t epoch = s->connection_epoch.load();
      {
        auto task = run(s->depth_task.lock());
        *task = rt::spawn(
            executor, gui::ibkr_background(shell, s, std::move(rx), std::move(shutdown), epoch));
      }
      if (c.stream_ends_first) stream.reset();
      rt::TaskHandle command = c.command == Command::Connect
                                   ? rt::spawn(executor, connect_and_fail(shell, s))
                                   : rt::spawn(executor, commands::disconnect(shell, s));
      if (!c.stream_ends_first) stream.reset();
      run(command.join());

      auto reconnect = run(s->reconnect_task.lock());
      const bool left_running = reconnect->has_value() && !(*reconnect)->done();
      if (reconnect->has_value()) (*reconnect)->cancel();
      ASSERT_FALSE(left_running) << c.name << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace quire::test
