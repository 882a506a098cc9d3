// Tick-by-tick subscriptions against a scripted gateway: the request, routing, errors, the
// cancel on release and the version gates.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"

namespace quire::tws::testing {
namespace {

// These tests drive subscribe_tick_by_tick() and compare the request on the wire, the replies the
// subscription yields and the messages sent when it is released. Replies find their subscription
// by request id, and gateway errors and decode failures travel in the same stream as the trades,
// in the order sent. Where a script simply returns, the connection closes behind it, and that is
// what lets a drain finish. Where it reads until the close, the client and the subscription must
// be gone before gateway.join().
class ClientTicks : public ClientTest {};

TEST_F(ClientTicks, RoutesTradesAndEveryErrorForTheRequest) {
  ReqTickByTickData request;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    request = s.expect<ReqTickByTickData>();
    const int32_t id = request.req_id;
    s.send(TickByTickLast{id, 2, 1'700'000'000, 10.25, 300, 0, "ISLAND", ""});
    s.send(TickByTickLast{id + 1, 2, 1'700'000'001, 99.0, 1, 0, "NYSE", ""});  // not ours
    s.send(ErrorMessage{id, 2176, "Warning: fractional share size rules", ""});
    s.send(ErrorMessage{id, 10189, "Failed to request tick-by-tick data.", ""});
    // A bid/ask tick: never asked for, so reported rather than dropped.
    s.send_fields({"99", std::to_string(id), "3", "1700000002", "10.0", "10.5", "100", "200", "0"});
    // A good trade after two errors and an undecodable message shows that none of them ends the
    // subscription.
    s.send(TickByTickLast{id, 1, 1'700'000'003, 10.5, 0.5, 2, "", "I"});
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto subscription = run(client->subscribe_tick_by_tick(stock("AAPL"), "AllLast", 0, false));
  ASSERT_TRUE(subscription.ok()) << subscription.error();
  const auto replies = drain(*subscription);
  EXPECT_EQ(gateway.join(), "");

  EXPECT_EQ(request.req_id, subscription->request_id());
  EXPECT_EQ(request.contract, stock("AAPL"));
  EXPECT_EQ(request.tick_type, "AllLast");
  EXPECT_EQ(request.number_of_ticks, 0);
  EXPECT_FALSE(request.ignore_size);

  const int32_t id = request.req_id;
  // Six messages were sent and five come back: the trade for id + 1 belongs to no open request and
  // must not show up here.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(std::get<TickByTickLast>(replies[0]),
            (TickByTickLast{id, 2, 1'700'000'000, 10.25, 300, 0, "ISLAND", ""}));
  // Code 2176 is worded as a warning, yet on a tick stream it arrives as a StreamError just like
  // the failure 10189. The client puts "code N: " before the gateway's text.
  const auto& notice = std::get<StreamError>(replies[1]);
  EXPECT_EQ(notice.code, 2176);
  EXPECT_EQ(notice.message, "code 2176: Warning: fractional share size rules");
  const auto& failure = std::get<StreamError>(replies[2]);
  EXPECT_EQ(failure.code, 10189);
  EXPECT_EQ(failure.message, "code 10189: Failed to request tick-by-tick data.");
  const auto& undecodable = std::get<StreamError>(replies[3]);
  // Code 0 marks an error raised by the client itself, since no gateway code came with the message
  // it could not decode.
  EXPECT_EQ(undecodable.code, 0);
  EXPECT_NE(undecodable.message.find("could not decode message 99"), std::string::npos)
      << undecodable.message;
  EXPECT_EQ(std::get<TickByTickLast>(replies[4]),
            (TickByTickLast{id, 1, 1'700'000'003, 10.5, 0.5, 2, "", "I"}));
}

TEST_F(ClientTicks, VersionGatesRefuseBeforeSendingAndReleaseSendsTheCancel) {
  struct Case {
    int version;
    int32_t number_of_ticks;
    bool ignore_size;
    const char* refusal;  // nullptr: accepted
  };
  // The rows stand on both sides of two gates. Tick-by-tick data needs version 137, so 136 is
  // refused and 137 passes with plain arguments. A nonzero tick count or ignore_size needs 140: at
  // 139 either one alone is refused, {139, 10, false} and {139, 0, true}, while 140 accepts both
  // together.
  const std::vector<Case> cases = {
      {136, 0, false, "tick-by-tick data"},
      {kMinServerVersion, 0, false, "tick-by-tick data"},
      {137, 0, false, nullptr},
      {139, 10, false, "ignore size"},
      {139, 0, true, "ignore size"},
      {140, 10, true, nullptr},
      {kMaxServerVersion, 0, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << " ticks " << c.number_of_ticks
                                      << " ignore " << c.ignore_size);
    std::vector<ClientMessage> after_start;
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client(c.version);
      after_start = s.read_until_closed();
    });
    {
      // The inner scope releases everything before join(), since the script reads until the close.
      // The subscription is declared last and so destroyed first, which sends its cancel while the
      // client still holds the connection.
      auto client = connected(gateway.address());
      ASSERT_NE(client, nullptr);
      auto subscription = run(client->subscribe_tick_by_tick(stock("AAPL"), "AllLast",
                                                             c.number_of_ticks, c.ignore_size));
      if (c.refusal != nullptr) {
        ASSERT_FALSE(subscription.ok());
        EXPECT_NE(subscription.error().find(c.refusal), std::string::npos) << subscription.error();
        // The refusal also names the version this gateway announced, not just the missing feature.
        EXPECT_NE(subscription.error().find(std::to_string(c.version)), std::string::npos);
      } else {
        ASSERT_TRUE(subscription.ok()) << subscription.error();
      }
    }
    EXPECT_EQ(gateway.join(), "");
    if (c.refusal != nullptr) {
      EXPECT_TRUE(after_start.empty()) << "a refused request reached the gateway";
    } else {
      // The request and its cancel, with nothing in between or after. The cancel must carry the id
      // of the request.
      ASSERT_EQ(after_start.size(), 2u);
      const auto& request = std::get<ReqTickByTickData>(after_start[0]);
      EXPECT_EQ(request.number_of_ticks, c.number_of_ticks);
      EXPECT_EQ(request.ignore_size, c.ignore_size);
      EXPECT_EQ(std::get<CancelTickByTickData>(after_start[1]),
                (CancelTickByTickData{request.req_id}));
    }
  }
}

TEST_F(ClientTicks, DepthAndTradesOnOneConnectionAreKeptApart) {
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const int32_t depth = s.expect<ReqMktDepth>().ticker_id;
    const int32_t ticks = s.expect<ReqTickByTickData>().req_id;
    for (int32_t i = 0; i < 20; ++i) {
      s.send(MarketDepthL2{depth, i, "IEX", 0, Side::Bid, 10.0, 100, true});
      s.send(TickByTickLast{ticks, 2, 1'700'000'000 + i, 10.0, 100, 0, "IEX", ""});
      // Even i goes to the depth id and odd i to the tick id, so the 20 errors split into 10 for
      // each subscription.
      s.send(ErrorMessage{i % 2 == 0 ? depth : ticks, 2152, "notice", ""});
    }
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  auto ticks = run(client->subscribe_tick_by_tick(stock("AAPL"), "AllLast", 0, false));
  ASSERT_TRUE(depth.ok() && ticks.ok());

  // The depth stream is read to its end before the first tick reply is taken. The tick replies
  // must therefore be kept, complete and in order, while nobody reads them.
  std::vector<DepthReply> depth_replies;
  while (auto reply = next(*depth)) depth_replies.push_back(std::move(*reply));
  const auto tick_replies = drain(*ticks);
  EXPECT_EQ(gateway.join(), "");

  ASSERT_EQ(depth_replies.size(), 30u);  // 20 rows, 10 notices
  ASSERT_EQ(tick_replies.size(), 30u);   // 20 trades, 10 errors
  int32_t row = 0;
  for (const auto& reply : depth_replies) {
    if (const auto* l2 = std::get_if<MarketDepthL2>(&reply)) {
      // Positions were sent as 0 to 19, so row advances only on a row and any lost, repeated or
      // swapped one shows up. Notices in between leave it alone.
      EXPECT_EQ(l2->position, row++);
    } else {
      // The same code 2152 takes a different type on each stream: a Notice for depth here, a
      // StreamError for ticks below.
      EXPECT_TRUE(std::holds_alternative<Notice>(reply));
    }
  }
  int64_t time = 1'700'000'000;
  for (const auto& reply : tick_replies) {
    if (const auto* trade = std::get_if<TickByTickLast>(&reply)) {
      // Trade i was stamped 1'700'000'000 + i, so the time serves as the sequence number that
      // position is for the rows.
      EXPECT_EQ(trade->time, time++);
    } else {
      EXPECT_EQ(std::get<StreamError>(reply).code, 2152);
    }
  }
}

}  // namespace
}  // namespace quire::tws::testing
