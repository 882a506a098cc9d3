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
#include "log_capture.hpp"
#include "quire/feed_health.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/relays.hpp"
#include "quire/log.hpp"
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

rt::Task<void> set_depth_ok(shell::AppHandle app, std::shared_ptr<gui::AppState> state,
                            std::uint64_t depth) {
  Status status = co_await commands::set_depth(std::move(app), std::move(state), depth);
  EXPECT_TRUE(status.ok()) << status.error();
}

// A slider moved up and back before the first move was served: the connection already asks for
// the rows the last position needs, so it stays as it is, and keeps its reconnect when the
// gateway drops it later. The first move's request waits behind the connect lock the test holds,
// as it would behind a request still too young to be replaced.
TEST_F(Reconnect, ADepthMovedAndBackBeforeItIsServedKeepsTheReconnect) {
  GatewaySim sim({"--drop-after", "150"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port(), true);
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  const int32_t asked = *run(s->ibkr_rows.lock());
  rt::TaskHandle up;
  {
    auto held = run(s->connect_lock.lock());
    up = rt::spawn(executor, set_depth_ok(shell, s, 50));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (*run(s->ibkr_rows.lock()) == asked && std::chrono::steady_clock::now() < deadline) {
      pause(5ms);
    }
    ASSERT_NE(*run(s->ibkr_rows.lock()), asked) << "the first move is under way";
    ASSERT_TRUE(run(commands::set_depth(shell, s, 7)).ok());
  }
  run(up.join());
  EXPECT_EQ(*run(s->ibkr_rows.lock()), asked) << "the connection's own request stays";
  ASSERT_TRUE(wait_connected(2)) << "connected again after the drop";
  run(commands::disconnect(shell, s));
}

// The gateway drops the connection while a depth change that needs more rows waits to be
// served (behind the connect lock the test holds, as behind a request too young to replace),
// and the reconnect the drop starts waits there too: the depth change finds the connection gone
// and connects anew, which replaces the reconnect instead of connecting beside it.
TEST_F(Reconnect, ADropWhileADepthChangeWaitsMakesOneConnection) {
  GatewaySim sim({"--drop-after", "150"});
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port(), true);
  LogCapture log{std::string(log::kGui)};
  ASSERT_TRUE(run(commands::connect(shell, s, "AAPL", 7)).ok());
  rt::TaskHandle deeper;
  {
    auto held = run(s->connect_lock.lock());
    deeper = rt::spawn(executor, set_depth_ok(shell, s, 50));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto attempting = [&] {
      for (const std::string& m : log.messages()) {
        if (m == "Reconnecting to AAPL (attempt 1)") return true;
      }
      return false;
    };
    while (!attempting() && std::chrono::steady_clock::now() < deadline) pause(5ms);
    ASSERT_TRUE(attempting()) << "the reconnect waits for the connect lock";
  }
  run(deeper.join());
  std::optional<rt::TaskHandle> reconnect;
  {
    auto task = run(s->reconnect_task.lock());
    reconnect = std::move(*task);
    task->reset();
  }
  if (reconnect) run(reconnect->join());  // what it still does, it does now
  EXPECT_EQ(connected_count(), 2u) << "the first connection and one more";
  EXPECT_EQ(*run(s->ibkr_rows.lock()), 50) << "the connection serves the new depth";
  run(commands::disconnect(shell, s));
}

// A loopback port that refuses connections (bound, never listening) or, listening, takes them
// and never says a word, so that a connect to it waits in the handshake; for as long as it lives.
class LoopbackPort {
 public:
  enum class Kind { Refusing, Silent };
  explicit LoopbackPort(Kind kind) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        (kind == Kind::Silent && ::listen(fd_, 64) != 0)) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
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
  LoopbackPort refusing(LoopbackPort::Kind::Refusing);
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

// The user's Disconnect against a depth stream the gateway halted while the connection stays,
// which the relay asks for again (start_renewing) on its first beat: the two at once, the
// renewal just begun, or the renewal waiting on the gateway. With no live connection to ask on,
// the renewal connects anew, to a port that takes the connection and never answers: a renewal
// that outlived the Disconnect would still be waiting in the handshake when the test looks.
TEST_F(Reconnect, AStreamAskedForAgainAsTheUserDisconnectsLeavesNothingRunning) {
  LoopbackPort silent(LoopbackPort::Kind::Silent);
  ASSERT_NE(silent.port(), 0);
  enum class Renewal { AtOnce, Begun, InHandshake };
  struct Case {
    const char* name;
    Renewal renewal;
    int rounds;
  };
  const Case cases[] = {
      {"the renewal and the disconnect at once", Renewal::AtOnce, 200},
      {"the renewal begun when the user disconnects", Renewal::Begun, 30},
      {"the renewal waiting on the gateway when the user disconnects", Renewal::InHandshake, 10},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      LogCapture feed_log{std::string(log::kIbkr)};
      auto s = state_for(silent.port(), true);
      {
        auto symbol = run(s->symbol.lock());
        *symbol = "AAPL";
      }
      auto health = std::make_shared<FeedHealth>("AAPL");
      health->request_code(Stream::Depth, 316);
      auto [tx, rx] = rt::channel<DepthUpdate>(4);
      auto [stop_sender, shutdown] = rt::watch(false);
      {
        auto stop_tx = run(s->stop_tx.lock());
        *stop_tx = std::move(stop_sender);
      }
      const uint64_t epoch = s->connection_epoch.load();
      {
        auto task = run(s->depth_task.lock());
        *task = rt::spawn(executor, gui::ibkr_background(shell, s, std::move(rx),
                                                         std::move(shutdown), epoch, health));
      }
      const auto renewing = [&] {
        auto task = run(s->reconnect_task.lock());
        return task->has_value() && !(*task)->done();
      };
      const auto connecting = [&] {
        for (const std::string& m : feed_log.messages()) {
          if (m.rfind("Connecting to IBKR at", 0) == 0) return true;
        }
        return false;
      };
      const auto wait_for = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) pause(5ms);
        return condition();
      };
      if (c.renewal == Renewal::Begun) {
        ASSERT_TRUE(wait_for(renewing)) << c.name << ": the relay asks for the stream again";
      }
      if (c.renewal == Renewal::InHandshake) {
        ASSERT_TRUE(wait_for(connecting)) << c.name << ": the renewal connects anew";
      }
      run(commands::disconnect(shell, s));

      const bool left_running = renewing();
      {
        auto reconnect = run(s->reconnect_task.lock());
        if (reconnect->has_value()) (*reconnect)->cancel();
      }
      const bool relay_left = run(s->depth_task.lock())->has_value();
      const bool connected = *run(s->connected.lock());
      ASSERT_FALSE(left_running) << c.name << ", round " << round;
      ASSERT_FALSE(relay_left) << c.name << ", round " << round;
      ASSERT_FALSE(connected) << c.name << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace quire::test
