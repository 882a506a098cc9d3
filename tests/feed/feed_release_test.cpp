// When nobody reads the feed any more, its requests must go at once, however quiet the stream:
// a gateway grants an account a few depth lines, and each symbol switch would otherwise leave
// one taken until the next row that nobody wants.

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed_support.hpp"
#include "quire/ibkr.hpp"

namespace quire::feed_test {
namespace {

using namespace std::chrono_literals;

// One row and one trade per thousand seconds: the requests stand open and nothing arrives.
const std::vector<std::string> kQuietMarket = {"--rate", "0.001", "--trade-rate", "0.001"};

ibkr::ClientPtr connect_to(rt::Runtime& runtime, uint16_t port) {
  Args options;
  options.host = "127.0.0.1";
  options.port = port;
  options.client_id = 5;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  if (!client.ok()) {
    ADD_FAILURE() << client.error();
    return nullptr;
  }
  return std::move(client).value();
}

// The number after `key` in a simulator line ("conn 3: reqMktDepth id 7 ...").
std::optional<long> number_after(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stol(line.substr(at + key.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Requests of one kind that the simulator holds open: asked for, not cancelled, on a connection
// that has not closed.
std::size_t open_requests(const std::vector<std::string>& lines, const std::string& request,
                          const std::string& cancel) {
  std::map<long, std::set<long>> open;  // connection -> request ids
  for (const auto& line : lines) {
    const auto conn = number_after(line, "conn ");
    if (!conn) continue;
    if (auto id = number_after(line, ": " + request + " id ")) open[*conn].insert(*id);
    if (auto id = number_after(line, ": " + cancel + " id ")) open[*conn].erase(*id);
    if (line.find(": closed (") != std::string::npos) open.erase(*conn);
  }
  std::size_t n = 0;
  for (const auto& [conn, ids] : open) n += ids.size();
  return n;
}

std::size_t open_depth_lines(sim::test::SimProcess& sim) {
  return open_requests(sim.lines(), "reqMktDepth", "cancelMktDepth");
}
std::size_t open_tick_lines(sim::test::SimProcess& sim) {
  return open_requests(sim.lines(), "reqTickByTickData", "cancelTickByTickData");
}

TEST(FeedRelease, DroppedReceiversCancelAtOnceOnAQuietStream) {
  auto sim = start_sim(kQuietMarket);
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  auto client = connect_to(runtime, sim->port());
  ASSERT_TRUE(client);
  LogCapture log("quire::ibkr");
  {
    auto depth = ibkr::subscribe_depth(runtime.executor(), client, "MSFT", 10, nullptr);
    auto trades = ibkr::subscribe_trades(runtime.executor(), client, "MSFT", nullptr);
    client.reset();  // from here on the feed tasks hold the connection
    ASSERT_TRUE(sim->wait_for_line("streaming MSFT SMART", 20s));
    ASSERT_TRUE(sim->wait_for_line("ticks id", 20s));
    EXPECT_EQ(open_depth_lines(*sim), 1u);
    EXPECT_EQ(open_tick_lines(*sim), 1u);
  }  // both receivers dropped, as when the stop routine cancels the relays

  ASSERT_TRUE(sim->wait_for_line("cancelMktDepth id", 20s));
  EXPECT_TRUE(sim->wait_for_line("cancelTickByTickData id", 20s));
  // Cancelled before the first row or print was due.
  EXPECT_TRUE(sim->wait_for_line("stopped after 0 rows", 20s));
  EXPECT_TRUE(sim->wait_for_line("stopped after 0 prints", 20s));
  // The feed tasks held the last shares of the client, so the socket closes with them.
  EXPECT_TRUE(sim->wait_for_line(": closed (peer closed)", 20s));
  EXPECT_EQ(open_depth_lines(*sim), 0u);
  EXPECT_EQ(open_tick_lines(*sim), 0u);

  ASSERT_TRUE(eventually([&] {
    return log.contains("WARN Market depth stream ended for MSFT") &&
           log.contains("WARN Trade tick stream ended for MSFT");
  }));
  const auto lines = log.lines();
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line);
  };
  EXPECT_LT(at("DEBUG Depth receiver dropped for MSFT"),
            at("WARN Market depth stream ended for MSFT"));
  EXPECT_LT(at("DEBUG Trade receiver dropped for MSFT"),
            at("WARN Trade tick stream ended for MSFT"));
}

// Each switch is what the connect routine does: a new connection and new subscriptions, the
// previous receivers dropped with the relays that held them.
TEST(FeedRelease, SymbolSwitchesOnAQuietMarketLeaveOneLineOpen) {
  // AAPL comes back within seconds: the gateway's 15 s rule for trades is left out.
  std::vector<std::string> args = kQuietMarket;
  args.insert(args.end(), {"--tick-by-tick-interval", "0"});
  auto sim = start_sim(args);
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  std::optional<rt::Receiver<DepthUpdate>> depth;
  std::optional<rt::Receiver<ibkr::TradeUpdate>> trades;
  const std::vector<std::string> symbols = {"AAPL", "MSFT", "NVDA", "AAPL", "KO", "AAPL"};
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::string& symbol = symbols[i];
    SCOPED_TRACE(symbol);
    depth.reset();
    trades.reset();
    auto client = connect_to(runtime, sim->port());
    ASSERT_TRUE(client);
    depth.emplace(ibkr::subscribe_depth(runtime.executor(), client, symbol, 10, nullptr));
    trades.emplace(ibkr::subscribe_trades(runtime.executor(), client, symbol, nullptr));
    client.reset();
    // Both requests have reached the gateway before the next switch.
    ASSERT_TRUE(eventually([&] {
      std::size_t depth_requests = 0;
      std::size_t tick_requests = 0;
      for (const auto& line : sim->lines()) {
        depth_requests += line.find(": reqMktDepth id ") != std::string::npos ? 1 : 0;
        tick_requests += line.find(": reqTickByTickData id ") != std::string::npos ? 1 : 0;
      }
      return depth_requests == i + 1 && tick_requests == i + 1;
    }));
  }
  EXPECT_TRUE(eventually([&] { return open_depth_lines(*sim) == 1; }))
      << open_depth_lines(*sim) << " depth lines open";
  EXPECT_TRUE(eventually([&] { return open_tick_lines(*sim) == 1; }))
      << open_tick_lines(*sim) << " tick-by-tick lines open";
  // The current one is still served.
  EXPECT_TRUE(depth->try_recv().state != rt::TryRecv<DepthUpdate>::State::Closed);
}

// A request dropped the moment it was made is still not cancelled within moments of it: a
// gateway answers such a cancel with errors (354, 300). Only a lower bound is checked, which a
// loaded machine can only make longer.
TEST(FeedRelease, ARequestDroppedAtOnceIsHeldItsLeastLifeBeforeTheCancel) {
  auto sim = start_sim(kQuietMarket);
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  auto client = connect_to(runtime, sim->port());
  ASSERT_TRUE(client);
  const auto asked = std::chrono::steady_clock::now();
  {
    auto depth = ibkr::subscribe_depth(runtime.executor(), client, "MSFT", 10, nullptr);
    auto trades = ibkr::subscribe_trades(runtime.executor(), client, "MSFT", nullptr);
  }
  ASSERT_TRUE(sim->wait_for_line("cancelMktDepth id", 20s));
  ASSERT_TRUE(sim->wait_for_line("cancelTickByTickData id", 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, ibkr::kMinRequestLife);
}

}  // namespace
}  // namespace quire::feed_test
