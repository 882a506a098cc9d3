// Who keeps the connection open: the client's shares and the subscriptions' shares. The last
// one released closes the socket; a connection the gateway ended refuses new requests, and a
// request too long for a message is refused before it could end the connection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"

namespace quire::tws::testing {
namespace {

// Each test runs a scripted gateway beside the client and checks both ends: the script records
// what arrives on the wire, and the test body checks what the client reports. The script fills
// local variables that the body compares only after gateway.join(), which returns an empty string
// when the script ran without a failure. Where the script reads until the connection closes, the
// body releases its shares before that join, because the script would not finish otherwise.
class ClientLifetime : public ClientTest {};

TEST_F(ClientLifetime, ReleasingTheLastClientShareClosesTheSocket) {
  std::vector<ClientMessage> after_start;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    after_start = s.read_until_closed();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto second_share = client;
  client.reset();
  // One of two shares is gone and the connection must still stand. A client that closed on the
  // first release would fail here.
  EXPECT_TRUE(second_share->is_connected());
  second_share.reset();
  // The script ends only when it reads the end of the stream.
  EXPECT_EQ(gateway.join(), "");
  EXPECT_TRUE(after_start.empty());
}

TEST_F(ClientLifetime, SubscriptionsKeepTheConnectionOpenAfterTheClientIsReleased) {
  std::vector<ClientMessage> after_rows;
  ReqMktDepth depth;
  ReqTickByTickData ticks;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    depth = s.expect<ReqMktDepth>();
    ticks = s.expect<ReqTickByTickData>();
    s.send(MarketDepth{depth.ticker_id, 0, 0, Side::Bid, 10.0, 100});
    s.send(TickByTickLast{ticks.req_id, 2, 1'700'000'000, 10.0, 100, 0, "IEX", ""});
    after_rows = s.read_until_closed();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto depth_subscription = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  auto tick_subscription = run(client->subscribe_tick_by_tick(stock("AAPL"), "AllLast", 0, false));
  ASSERT_TRUE(depth_subscription.ok() && tick_subscription.ok());
  client.reset();

  // Replies still flow: the subscriptions hold the connection.
  auto row = next(*depth_subscription);
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(std::holds_alternative<MarketDepth>(*row));
  auto trade = next(*tick_subscription);
  ASSERT_TRUE(trade.has_value());
  EXPECT_TRUE(std::holds_alternative<TickByTickLast>(*trade));

  // Assigning an error destroys the subscription the result held, and that releases its share.
  // Depth goes first, so its cancel must be the first message the gateway reads and the tick
  // cancel the second.
  depth_subscription = make_error("released");
  tick_subscription = make_error("released");  // the last share: cancel, then close
  EXPECT_EQ(gateway.join(), "");
  // Exactly two messages: closing the socket on the last release must not cut off the cancel sent
  // just before it.
  ASSERT_EQ(after_rows.size(), 2u);
  EXPECT_EQ(std::get<CancelMktDepth>(after_rows[0]), (CancelMktDepth{depth.ticker_id, true}));
  EXPECT_EQ(std::get<CancelTickByTickData>(after_rows[1]), (CancelTickByTickData{ticks.req_id}));
}

TEST_F(ClientLifetime, AfterTheGatewayClosesRequestsFailAndReleasesSendNothing) {
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    s.expect<ReqMktDepth>();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto first = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(first.ok());
  // Waiting for the end of the stream first means the client has noticed the close before
  // is_connected() is checked below.
  EXPECT_EQ(next(*first), std::nullopt);  // the gateway closed: the stream ends
  EXPECT_EQ(gateway.join(), "");
  EXPECT_FALSE(client->is_connected());

  auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_FALSE(depth.ok());
  EXPECT_NE(depth.error().find("not connected"), std::string::npos) << depth.error();
  auto ticks = run(client->subscribe_tick_by_tick(stock("AAPL"), "AllLast", 0, false));
  ASSERT_FALSE(ticks.ok());
  EXPECT_NE(ticks.error().find("not connected"), std::string::npos) << ticks.error();
  auto details = run(client->contract_details(stock("AAPL")));
  ASSERT_FALSE(details.ok());
  EXPECT_NE(details.error().find("not connected"), std::string::npos) << details.error();
}

// A gateway reads a length over the limit as a stream it cannot follow and ends the connection
// for every stream on it: such a request never leaves, and the next one goes out as usual.
TEST_F(ClientLifetime, ARequestTooLongForAMessageIsRefusedAndTheConnectionGoesOn) {
  std::string next_symbol;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    next_symbol = s.expect<ReqMktDepth>().contract.symbol;
    s.read_until_closed();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  const Contract huge = stock(std::string(kMaxFrameSize, 'A'));
  const std::string why = "bytes a message may hold";
  auto depth = run(client->subscribe_market_depth(huge, 10, true));
  ASSERT_FALSE(depth.ok());
  EXPECT_NE(depth.error().find(why), std::string::npos) << depth.error();
  auto ticks = run(client->subscribe_tick_by_tick(huge, "AllLast", 0, false));
  ASSERT_FALSE(ticks.ok());
  EXPECT_NE(ticks.error().find(why), std::string::npos) << ticks.error();
  auto details = run(client->contract_details(huge));
  ASSERT_FALSE(details.ok());
  EXPECT_NE(details.error().find(why), std::string::npos) << details.error();

  EXPECT_TRUE(client->is_connected());
  auto fine = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(fine.ok()) << fine.error();
  fine = make_error("released");
  client.reset();
  EXPECT_EQ(gateway.join(), "");
  EXPECT_EQ(next_symbol, "AAPL");
}

}  // namespace
}  // namespace quire::tws::testing
