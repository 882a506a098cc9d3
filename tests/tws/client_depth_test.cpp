// Market-depth subscriptions against a scripted gateway: the request, routing of rows, notices
// and errors by request id, the end of the stream, the cancel on release and version refusal.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"

namespace quire::tws::testing {
namespace {

class ClientDepth : public ClientTest {};

// The gateway sends eight messages and the subscription must deliver six. The two addressed to id
// + 1000 belong to nobody here and must vanish; the rest keep the order in which they were sent.
TEST_F(ClientDepth, RoutesRowsNoticesAndErrorsAndEndsWhenTheGatewayCloses) {
  ReqMktDepth request;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    request = s.expect<ReqMktDepth>();
    const int32_t id = request.ticker_id;
    s.send(MarketDepth{id, 0, 0, Side::Bid, 10.5, 200});
    s.send(MarketDepthL2{id, 3, "ARCA", 1, Side::Ask, 10.75, 300, true});
    s.send(ErrorMessage{id, 2152, "Exchanges - Depth: IEX; Top: BYX; ", ""});
    // Id -1 ties this to no request. It still reaches the subscription, but as a LinkNotice rather
    // than a Notice.
    s.send(ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""});
    s.send(ErrorMessage{id + 1000, 200, "No security definition has been found", ""});
    s.send(MarketDepth{id + 1000, 0, 0, Side::Bid, 99.0, 1});
    s.send(ErrorMessage{id, 10092,
                        "Deep market data is not supported for this combination of security "
                        "type/exchange",
                        ""});
    // Sent after the error on purpose: an error for a request must not end its stream.
    s.send(MarketDepthL2{id, 4, "IEX", 2, Side::Bid, 10.25, 0.5, true});
  });

  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto subscription = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(subscription.ok()) << subscription.error();
  // The script returns after its last row, which closes the connection and so ends the stream that
  // drain reads.
  const auto replies = drain(*subscription);

  EXPECT_EQ(gateway.join(), "");
  EXPECT_EQ(request.ticker_id, subscription->request_id());
  EXPECT_EQ(request.contract, stock("AAPL"));
  EXPECT_EQ(request.num_rows, 10);
  EXPECT_TRUE(request.smart_depth);
  EXPECT_EQ(request.options, "");
  const int32_t id = request.ticker_id;
  // The notices carry the gateway's text as it was, while the StreamError message gains a "code
  // 10092: " prefix.
  const std::vector<DepthReply> expected = {
      MarketDepth{id, 0, 0, Side::Bid, 10.5, 200},
      MarketDepthL2{id, 3, "ARCA", 1, Side::Ask, 10.75, 300, true},
      Notice{2152, "Exchanges - Depth: IEX; Top: BYX; "},
      LinkNotice{2104, "Market data farm connection is OK:usfarm"},
      StreamError{10092,
                  "code 10092: Deep market data is not supported for this combination of "
                  "security type/exchange"},
      MarketDepthL2{id, 4, "IEX", 2, Side::Bid, 10.25, 0.5, true},
  };
  ASSERT_EQ(replies.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Comparing the alternatives first, with an ASSERT, means that the std::get calls on
    // expected[i] below cannot throw.
    ASSERT_EQ(replies[i].index(), expected[i].index());
    if (const auto* row = std::get_if<MarketDepth>(&replies[i])) {
      EXPECT_EQ(*row, std::get<MarketDepth>(expected[i]));
    } else if (const auto* row2 = std::get_if<MarketDepthL2>(&replies[i])) {
      EXPECT_EQ(*row2, std::get<MarketDepthL2>(expected[i]));
    } else if (const auto* notice = std::get_if<Notice>(&replies[i])) {
      EXPECT_EQ(notice->code, std::get<Notice>(expected[i]).code);
      EXPECT_EQ(notice->message, std::get<Notice>(expected[i]).message);
    } else if (const auto* link = std::get_if<LinkNotice>(&replies[i])) {
      EXPECT_EQ(link->code, std::get<LinkNotice>(expected[i]).code);
      EXPECT_EQ(link->message, std::get<LinkNotice>(expected[i]).message);
    } else {
      const auto& error = std::get<StreamError>(replies[i]);
      EXPECT_EQ(error.code, std::get<StreamError>(expected[i]).code);
      EXPECT_EQ(error.message, std::get<StreamError>(expected[i]).message);
    }
  }
  EXPECT_FALSE(client->is_connected());
  EXPECT_EQ(next(*subscription), std::nullopt) << "the end of a stream is final";
}

// Both edges are tested from both sides: 2099 and 2200 must be errors, 2100 and 2199 notices. 317
// stands for a code far from the range.
TEST_F(ClientDepth, NoticeCodesAreExactly2100To2199) {
  struct Case {
    int32_t code;
    bool notice;
  };
  const std::vector<Case> cases = {{2099, false}, {2100, true},  {2152, true},
                                   {2199, true},  {2200, false}, {317, false}};
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const int32_t id = s.expect<ReqMktDepth>().ticker_id;
    // All six go to the same request, so this also shows that errors in between don't stop later
    // replies.
    for (const auto& c : cases) s.send(ErrorMessage{id, c.code, "text", ""});
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto subscription = run(client->subscribe_market_depth(stock("AAPL"), 5, true));
  ASSERT_TRUE(subscription.ok()) << subscription.error();
  const auto replies = drain(*subscription);
  EXPECT_EQ(gateway.join(), "");
  // One reply per code, in order, which is what lets the loop below pair them by index.
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code);
    if (cases[i].notice) {
      ASSERT_TRUE(std::holds_alternative<Notice>(replies[i]));
      EXPECT_EQ(std::get<Notice>(replies[i]).code, cases[i].code);
    } else {
      ASSERT_TRUE(std::holds_alternative<StreamError>(replies[i]));
      EXPECT_EQ(std::get<StreamError>(replies[i]).code, cases[i].code);
      EXPECT_EQ(std::get<StreamError>(replies[i]).message,
                "code " + std::to_string(cases[i].code) + ": text");
    }
  }
}

// A refusal must happen in the client, before any bytes go out. The version matters for smart
// depth alone: 145 refuses a smart request but accepts a plain one, and 146 accepts the smart one.
TEST_F(ClientDepth, SmartDepthNeedsServerVersion146AndNothingIsSentWithout) {
  struct Case {
    int version;
    bool smart;
    bool refused;
  };
  for (const Case c : {Case{145, true, true}, Case{kMinServerVersion, true, true},
                       Case{145, false, false}, Case{146, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << " smart " << c.smart);
    std::vector<ClientMessage> after_start;
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client(c.version);
      // Records everything the client sends after login, up to the close, so a request that
      // slipped out would be seen.
      after_start = s.read_until_closed();
    });
    {
      auto client = connected(gateway.address());
      ASSERT_NE(client, nullptr);
      // Declared after the client and therefore destroyed before it, so that the cancel can still
      // be written while the socket is open.
      auto subscription = run(client->subscribe_market_depth(stock("AAPL"), 10, c.smart));
      if (c.refused) {
        ASSERT_FALSE(subscription.ok());
        EXPECT_NE(subscription.error().find("SMART depth"), std::string::npos)
            << subscription.error();
        // The text must give the gateway's version as well as the 146 that is needed.
        EXPECT_NE(subscription.error().find(std::to_string(c.version)), std::string::npos);
        EXPECT_NE(subscription.error().find("146"), std::string::npos);
      } else {
        ASSERT_TRUE(subscription.ok()) << subscription.error();
      }
    }  // subscription and client released: cancel (if any), then the socket closes
    EXPECT_EQ(gateway.join(), "");
    if (c.refused) {
      EXPECT_TRUE(after_start.empty()) << "a refused request reached the gateway";
    } else {
      // Exactly the request and its cancel, in that order. The ASSERT guards the two index
      // accesses below.
      ASSERT_EQ(after_start.size(), 2u);
      const auto& request = std::get<ReqMktDepth>(after_start[0]);
      EXPECT_EQ(request.smart_depth, c.smart);
      // The cancel must repeat both the id and the smart flag of its request.
      EXPECT_EQ(std::get<CancelMktDepth>(after_start[1]),
                (CancelMktDepth{request.ticker_id, c.smart}));
    }
  }
}

// Checks the cancel while the client stays connected, for both flags, and that a moved
// subscription sends no second one.
TEST_F(ClientDepth, ReleasingTheSubscriptionCancelsWithTheSameSmartFlag) {
  for (bool smart : {true, false}) {
    SCOPED_TRACE(smart);
    ReqMktDepth request;
    CancelMktDepth cancel;
    std::vector<ClientMessage> rest;
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client();
      request = s.expect<ReqMktDepth>();
      s.send(MarketDepth{request.ticker_id, 0, 0, Side::Bid, 10.0, 100});
      // Waits for the cancel as the next message; anything sent after it ends up in `rest`.
      cancel = s.expect<CancelMktDepth>();
      rest = s.read_until_closed();
    });
    auto client = connected(gateway.address());
    ASSERT_NE(client, nullptr);
    {
      auto subscription = run(client->subscribe_market_depth(stock("MSFT"), 20, smart));
      ASSERT_TRUE(subscription.ok()) << subscription.error();
      // Receiving the row proves that the script has already stored `request`, which the id check
      // below reads before the gateway is joined.
      EXPECT_TRUE(next(*subscription).has_value());
      // Moving the subscription moves the request with it; only the last holder cancels.
      DepthSubscription moved = std::move(*subscription);
      EXPECT_EQ(moved.request_id(), request.ticker_id);
    }
    // Releasing a subscription must leave the connection up. The explicit reset then closes it,
    // which lets read_until_closed return.
    EXPECT_TRUE(client->is_connected());
    client.reset();
    EXPECT_EQ(gateway.join(), "");
    EXPECT_EQ(cancel, (CancelMktDepth{request.ticker_id, smart}));
    EXPECT_TRUE(rest.empty()) << "more than one cancel was sent";
  }
}

// Two requests share one connection, and their rows arrive strictly alternating. Each stream must
// hold its own 50 rows in order and none of the other's.
TEST_F(ClientDepth, InterleavedSubscriptionsGetTheirOwnRows) {
  ReqMktDepth first;
  ReqMktDepth second;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    first = s.expect<ReqMktDepth>();
    second = s.expect<ReqMktDepth>();
    for (int32_t i = 0; i < 50; ++i) {
      // Market maker, side and price differ between the two streams, so a misrouted row would show
      // even if its id were overlooked: row 3 costs 103 in the first and 203 in the second.
      s.send(MarketDepthL2{first.ticker_id, i, "NSDQ", 0, Side::Bid, 100.0 + i, 1, true});
      s.send(MarketDepthL2{second.ticker_id, i, "ARCA", 0, Side::Ask, 200.0 + i, 2, true});
    }
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto aapl = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  auto msft = run(client->subscribe_market_depth(stock("MSFT"), 10, true));
  // Both are checked before either is dereferenced.
  ASSERT_TRUE(aapl.ok() && msft.ok());
  EXPECT_NE(aapl->request_id(), msft->request_id());

  // The streams are drained one after the other, so all the rows of the second have to wait in the
  // client until the first is finished.
  const auto aapl_rows = drain(*aapl);
  const auto msft_rows = drain(*msft);
  EXPECT_EQ(gateway.join(), "");
  EXPECT_EQ(first.contract.symbol, "AAPL");
  EXPECT_EQ(second.contract.symbol, "MSFT");
  // The sizes must hold before the loop indexes both vectors up to 49.
  ASSERT_EQ(aapl_rows.size(), 50u);
  ASSERT_EQ(msft_rows.size(), 50u);
  for (int32_t i = 0; i < 50; ++i) {
    const auto& a = std::get<MarketDepthL2>(aapl_rows[i]);
    const auto& m = std::get<MarketDepthL2>(msft_rows[i]);
    EXPECT_EQ(a.ticker_id, aapl->request_id());
    EXPECT_EQ(a.position, i);
    EXPECT_EQ(a.market_maker, "NSDQ");
    EXPECT_EQ(m.ticker_id, msft->request_id());
    EXPECT_EQ(m.position, i);
    EXPECT_EQ(m.price, 200.0 + i);
  }
}

// A reader that still queued rows for a released subscription would block once the queue was full,
// and the row for the other subscription would never get through.
TEST_F(ClientDepth, RowsOfAReleasedSubscriptionAreDroppedWithoutHoldingOthersBack) {
  // Far more rows than one queue holds: if the reader kept them, it would stall.
  constexpr int32_t kRows = 3 * 1024;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const auto released = s.expect<ReqMktDepth>();
    const auto kept = s.expect<ReqMktDepth>();
    // The rows go out after the cancel has arrived, so the client has let go of the subscription
    // before the first of them is sent.
    s.expect<CancelMktDepth>();
    for (int32_t i = 0; i < kRows; ++i) {
      s.send(MarketDepth{released.ticker_id, i, 0, Side::Ask, 1.0, 1});
    }
    // Sits behind all 3072 unwanted rows, so it arrives only if the reader got past them.
    s.send(MarketDepth{kept.ticker_id, 7, 1, Side::Bid, 2.0, 3});
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto released = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  auto kept = run(client->subscribe_market_depth(stock("MSFT"), 10, true));
  ASSERT_TRUE(released.ok() && kept.ok());
  // Overwriting the result destroys the subscription inside it, which sends the cancel that the
  // script is waiting for.
  released = make_error("released");
  const auto rows = drain(*kept);
  EXPECT_EQ(gateway.join(), "");
  // The single row shows both that the kept stream was not held up and that no row of the other
  // one leaked into it.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<MarketDepth>(rows[0]),
            (MarketDepth{kept->request_id(), 7, 1, Side::Bid, 2.0, 3}));
}

// When the queue is full the client may neither drop rows nor reorder them; it has to hold back
// its reading until there is room again.
TEST_F(ClientDepth, ASlowReaderLosesNothingAndKeepsTheOrder) {
  constexpr int32_t kRows = 5000;  // several times the queue's room
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const int32_t id = s.expect<ReqMktDepth>().ticker_id;
    // Each row carries its index as position and size, and the side alternates with it: row 0 is
    // an Ask, row 1 a Bid.
    for (int32_t i = 0; i < kRows; ++i)
      s.send(
          MarketDepth{id, i, 1, i % 2 == 1 ? Side::Bid : Side::Ask, 10.0, static_cast<double>(i)});
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto subscription = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(subscription.ok());
  const auto rows = drain(*subscription);
  EXPECT_EQ(gateway.join(), "");
  // The count catches lost or doubled rows and the positions below catch a changed order.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  for (int32_t i = 0; i < kRows; ++i) {
    ASSERT_EQ(std::get<MarketDepth>(rows[i]).position, i);
  }
}

// Of the seven messages sent, four must reach the stream: the two good rows and an error for each
// of the two broken messages whose request id can still be read. The other three must neither show
// up nor end the connection.
TEST_F(ClientDepth, UndecodableRepliesReachTheStreamAsErrorsAndReadingGoesOn) {
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const std::string id = std::to_string(s.expect<ReqMktDepth>().ticker_id);
    // A good row on either side of the broken ones shows that the stream works before them and
    // goes on after them.
    s.send(MarketDepth{std::stoi(id), 0, 0, Side::Bid, 10.0, 100});
    s.send_fields({"12", "1", id, "x", "0", "1", "10.5", "100"});      // position not a number
    s.send_fields({"13", "1", id, "0"});                               // fields missing
    s.send_fields({"12", "1", "not-an-id", "0", "0", "1", "1", "1"});  // owner unknown: logged
    s.send_fields({"9999", "1", id});                                  // unknown message: skipped
    s.send_fields({""});                                               // no message id at all
    s.send(MarketDepth{std::stoi(id), 1, 0, Side::Ask, 11.0, 50});
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto subscription = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(subscription.ok());
  const auto replies = drain(*subscription);
  EXPECT_EQ(gateway.join(), "");

  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(std::get<MarketDepth>(replies[0]).position, 0);
  // Replies 1 and 2 are the broken messages, in the order sent.
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(std::holds_alternative<StreamError>(replies[i]));
    const auto& error = std::get<StreamError>(replies[i]);
    // Code 0 sets a decoding failure apart from errors that the gateway sent with a code of its
    // own.
    EXPECT_EQ(error.code, 0);
    // The text ends in the message id, 12 for the first and 13 for the second, so the shared
    // "message 1" matches both.
    EXPECT_NE(error.message.find("could not decode message 1"), std::string::npos) << error.message;
  }
  // The row sent last: nothing before it cost the stream its place in the byte sequence.
  EXPECT_EQ(std::get<MarketDepth>(replies[3]).position, 1);
}

// A broken length leaves no way to find the next frame, so here, unlike with an undecodable
// payload, the client has to give up the connection.
TEST_F(ClientDepth, AnOversizedFrameEndsTheConnection) {
  std::vector<ClientMessage> after;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const int32_t id = s.expect<ReqMktDepth>().ticker_id;
    s.send(MarketDepth{id, 0, 0, Side::Bid, 10.0, 100});
    // A bare length prefix with no payload behind it. Read big-endian, 01 00 00 00 is 16777216,
    // and the client must refuse on the length alone instead of waiting for that many bytes.
    s.send_raw(std::string("\x01\x00\x00\x00", 4));  // 16 MiB: over the limit
    // Returns when the client closes its end; the script itself keeps the connection open, so the
    // close has to come from the client.
    after = s.read_until_closed();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto subscription = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(subscription.ok());
  const auto replies = drain(*subscription);
  EXPECT_EQ(gateway.join(), "") << "the client did not close the socket";
  // The row that came before the bad frame is still delivered, and then the stream ends without a
  // StreamError.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(client->is_connected());
  // No cancel goes out for the open subscription once the connection has been given up.
  EXPECT_TRUE(after.empty());
}

}  // namespace
}  // namespace quire::tws::testing
