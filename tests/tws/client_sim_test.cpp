// The client against the real gateway simulator, when it has been built beside this test
// (or QUIRE_SIM_PATH names it): the same operations over a live market.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"

extern char** environ;

namespace quire::tws::testing {
namespace {

std::string simulator_path() {
  if (const char* path = std::getenv("QUIRE_SIM_PATH"); path != nullptr && *path != '\0') {
    return path;
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (self.parent_path() / "quire-gateway-sim").string();
}

// One simulator process on 127.0.0.1 with a free port; stopped by its pid at the end.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> options) {
    const std::string path = simulator_path();
    if (path.empty() || ::access(path.c_str(), X_OK) != 0) return;

    std::vector<std::string> args = {path, "--listen", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    address_ = read_listening_line(out[0]);
    // Keep reading its log so that a full pipe never blocks it.
    drain_ = std::thread([fd = out[0]] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    });
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (drain_.joinable()) drain_.join();
  }

  bool available() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  static std::string read_listening_line(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 256) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kHangGuard.count() * 1000)) <= 0) return {};
      if (::read(fd, &c, 1) != 1) return {};
      if (c == '\n') break;
      line += c;
    }
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) return {};
    return line.substr(prefix.size());
  }

  pid_t pid_ = -1;
  std::string address_;
  std::thread drain_;
};

class ClientSimulator : public ClientTest {};

#define REQUIRE_SIMULATOR(sim) \
  if (!(sim).available()) GTEST_SKIP() << "quire-gateway-sim not found at " << simulator_path()

TEST_F(ClientSimulator, DetailsDepthAndTradesOverALiveMarket) {
  Simulator sim({"--rate", "2000", "--trade-rate", "200", "--seed", "7"});
  REQUIRE_SIMULATOR(sim);
  auto client = connected(sim.address());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->server_version(), kMaxServerVersion);

  auto details = run(client->contract_details(stock("AAPL")));
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_FALSE(details->empty());
  EXPECT_EQ((*details)[0].long_name, "APPLE INC");

  auto unknown = run(client->contract_details(stock("NOSUCHSYMBOL")));
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("code 200"), std::string::npos) << unknown.error();

  auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(depth.ok()) << depth.error();
  int rows = 0;
  while (rows < 50) {
    auto reply = next(*depth);
    ASSERT_TRUE(reply.has_value()) << "the depth stream ended early";
    if (const auto* l2 = std::get_if<MarketDepthL2>(&*reply)) {
      EXPECT_EQ(l2->ticker_id, depth->request_id());
      EXPECT_FALSE(l2->market_maker.empty());
      ++rows;
    } else {
      EXPECT_FALSE(std::holds_alternative<StreamError>(*reply))
          << std::get<StreamError>(*reply).message;
    }
  }

  auto ticks = run(client->subscribe_tick_by_tick(stock("AAPL"), "AllLast", 0, false));
  ASSERT_TRUE(ticks.ok()) << ticks.error();
  auto trade = next(*ticks);
  ASSERT_TRUE(trade.has_value());
  ASSERT_TRUE(std::holds_alternative<TickByTickLast>(*trade))
      << std::get<StreamError>(*trade).message;
  EXPECT_GT(std::get<TickByTickLast>(*trade).price, 0.0);
}

TEST_F(ClientSimulator, RefusalsCarryTheTextsCallersLookFor) {
  {
    Simulator sim({"--ids-in-use", "7"});
    REQUIRE_SIMULATOR(sim);
    auto refused = connect(sim.address(), 7);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("326"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("already in use"), std::string::npos) << refused.error();
    auto accepted = connect(sim.address(), 8);
    EXPECT_TRUE(accepted.ok()) << accepted.error();
  }
  {
    Simulator sim({"--close-on-handshake"});
    REQUIRE_SIMULATOR(sim);
    auto closed = connect(sim.address(), 7);
    ASSERT_FALSE(closed.ok());
    EXPECT_NE(closed.error().find("early eof"), std::string::npos) << closed.error();
  }
  {
    Simulator sim({"--server-version", "145"});
    REQUIRE_SIMULATOR(sim);
    auto client = connected(sim.address());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->server_version(), 145);
    auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
    ASSERT_FALSE(depth.ok());
    EXPECT_NE(depth.error().find("SMART depth"), std::string::npos) << depth.error();
  }
}

TEST_F(ClientSimulator, AStreamEndsWhenTheGatewayDropsTheConnection) {
  Simulator sim({"--rate", "0", "--drop-after", "500"});
  REQUIRE_SIMULATOR(sim);
  auto client = connected(sim.address());
  ASSERT_NE(client, nullptr);
  auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(depth.ok()) << depth.error();
  int rows = 0;
  while (auto reply = next(*depth)) {
    if (std::holds_alternative<MarketDepthL2>(*reply)) ++rows;
  }
  EXPECT_GE(rows, 1);
  EXPECT_FALSE(client->is_connected());
}

}  // namespace
}  // namespace quire::tws::testing
