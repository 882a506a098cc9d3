// The client against the real gateway simulator: the same operations over a live market.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"
#include "quire/rt/spawn.hpp"
#include "sim_process.hpp"

namespace quire::tws::testing {
namespace {

// One simulator process on 127.0.0.1 with a free port, stopped at the end.
class Simulator {
 public:
  // A failed start does not throw: the error text is kept, process_ stays null and address_ stays
  // empty, so a test has to check available() before it connects.
  explicit Simulator(const std::vector<std::string>& options) {
    auto started = sim::test::SimProcess::start(options);
    if (!started) {
      error_ = started.error();
      return;
    }
    process_ = std::move(started).value();
    address_ = "127.0.0.1:" + std::to_string(process_->port());
  }

  bool available() const { return process_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<sim::test::SimProcess> process_;
  std::string address_;
  std::string error_;
};

class ClientSimulator : public ClientTest {};

// A macro because a fatal ASSERT only returns from the function it is written in; inside a helper
// function it would leave the helper and the test would run on without a simulator.
#define REQUIRE_SIMULATOR(sim) ASSERT_TRUE((sim).available()) << (sim).error()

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

  // A lookup the gateway answers with an error fails that request alone: the depth and tick
  // subscriptions below go out on the same connection.
  auto unknown = run(client->contract_details(stock("NOSUCHSYMBOL")));
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("code 200"), std::string::npos) << unknown.error();

  auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(depth.ok()) << depth.error();
  int rows = 0;
  // Only L2 rows count towards the 50. Other replies are passed over, except that a StreamError
  // fails the test, and a stream that ends early stops it rather than looping on.
  while (rows < 50) {
    auto reply = next(*depth);
    ASSERT_TRUE(reply.has_value()) << "the depth stream ended early";
    if (const auto* l2 = std::get_if<MarketDepthL2>(&*reply)) {
      EXPECT_EQ(l2->ticker_id, depth->request_id());
      EXPECT_FALSE(l2->market_maker.empty());
      ++rows;
    } else {
      // The streamed text is evaluated only when the expectation fails, which is when the reply
      // does hold a StreamError, so std::get cannot throw here.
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

TEST_F(ClientSimulator, RefusalsCarryTheirKindAndText) {
  {
    Simulator sim({"--ids-in-use", "7"});
    REQUIRE_SIMULATOR(sim);
    auto refused = connect(sim.address(), 7);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.kind(), ConnectFailure::ClientIdInUse) << refused.error();
    EXPECT_NE(refused.error().find("326"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("already in use"), std::string::npos) << refused.error();
    // The same simulator takes another id, so the refusal above belongs to id 7 and not to the
    // gateway as a whole.
    auto accepted = connect(sim.address(), 8);
    EXPECT_TRUE(accepted.ok()) << accepted.error();
  }
  {
    Simulator sim({"--close-on-handshake"});
    REQUIRE_SIMULATOR(sim);
    auto closed = connect(sim.address(), 7);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.kind(), ConnectFailure::ClosedWhileOpening) << closed.error();
    EXPECT_NE(closed.error().find("early eof"), std::string::npos) << closed.error();
  }
  {
    // The handshake succeeds at this lower version; it is the depth request that is refused later,
    // with an error naming the feature.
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
  // Ends only when next() yields nullopt, the end of the stream. Counting rows on the way shows
  // that the subscription delivered data before the drop, not just that it ended.
  while (auto reply = next(*depth)) {
    if (std::holds_alternative<MarketDepthL2>(*reply)) ++rows;
  }
  EXPECT_GE(rows, 1);
  EXPECT_FALSE(client->is_connected());
}

// More requests at once than a gateway takes in a second (the simulator refuses a message past
// 50 in a second with error 100, as gateways do): the client paces them, and every one is served.
rt::Task<void> ask_details(std::shared_ptr<Client> client,
                           std::shared_ptr<std::atomic<int>> failed) {
  // A local of the coroutine, so it lives in the coroutine frame until the awaited call has
  // finished.
  const Contract contract = stock("AAPL");
  auto details = co_await client->contract_details(contract);
  // Failures are counted rather than asserted here: a fatal ASSERT expands to a plain return,
  // which a coroutine may not contain.
  if (!details.ok()) failed->fetch_add(1);
}

rt::Task<void> ask_many(std::shared_ptr<Client> client, int n,
                        std::shared_ptr<std::atomic<int>> failed) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<rt::TaskHandle> asks;
  // Every request is spawned before the first join. Joining inside this loop would run them one
  // after another and there would be no burst.
  for (int i = 0; i < n; ++i) asks.push_back(rt::spawn(executor, ask_details(client, failed)));
  // Waits for every task, so the count of failures is final once run() returns in the test.
  for (auto& ask : asks) co_await ask.join();
}

TEST_F(ClientSimulator, ABurstPastTheGatewaysMessageRateIsPacedAndServedWhole) {
  Simulator sim({});
  REQUIRE_SIMULATOR(sim);
  auto client = connected(sim.address());
  ASSERT_NE(client, nullptr);
  auto failed = std::make_shared<std::atomic<int>>(0);
  // With 50 messages allowed in a second, 130 requests need at least three one-second spans (50 +
  // 50 + 30). Sent all at once, those past the fiftieth would be refused and counted in failed.
  run(ask_many(client, 130, failed));
  EXPECT_EQ(failed->load(), 0) << "requests the gateway refused";
  EXPECT_TRUE(client->is_connected());
}

}  // namespace
}  // namespace quire::tws::testing
