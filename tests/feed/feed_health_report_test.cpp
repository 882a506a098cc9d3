// What the feed tasks tell FeedHealth: the gateway's link notices and the codes for their
// requests move its state once no rows have followed, a row after a restore makes it live again,
// and the depth feed reports the end of the connection with the client's reason. The changes are
// read from the lines FeedHealth writes for each of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_fake_gateway.hpp"
#include "feed_support.hpp"
#include "quire/feed_health.hpp"
#include "quire/ibkr.hpp"

namespace quire::feed_test {
namespace {

constexpr const char* kLinkLost =
    "4|2|-1|1100|Connectivity between IB and Trader Workstation has been lost.||\n";
constexpr const char* kLinkBack =
    "4|2|-1|1102|Connectivity between IB and Trader Workstation has been restored - data "
    "maintained.||\n";
constexpr const char* kDepthRow = "13|1|$ID|0|NSDQ|0|1|10.5|200|1|\n";
constexpr const char* kTrade = "99|$ID|2|1765809007|10.25|300|0|ISLAND||\n";

enum class Feed { Depth, Trades };

struct HealthCase {
  const char* name;
  Feed feed;
  std::string replies;  // the scripted answer to the request; the connection closes after it
  std::vector<std::string> changes;
  uint64_t generation;  // one per stream that changed: the end changes both under one line
};

std::vector<std::string> health_lines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    // "LEVEL message": FeedHealth's own lines begin with one of these.
    const std::string message = line.substr(line.find(' ') + 1);
    for (const char* own :
         {"Market data for AAPL ", "Market depth for AAPL ", "Trades for AAPL "}) {
      if (message.rfind(own, 0) == 0) lines.push_back(line);
    }
  }
  return lines;
}

TEST(FeedHealthReports, CodesRowsAndTheEndMoveTheState) {
  const std::string interrupted =
      "WARN Market depth for AAPL interrupted: gateway lost its link to the broker (1100)";
  const std::string live = "INFO Market depth for AAPL is live again";
  const std::string trades_interrupted =
      "WARN Trades for AAPL interrupted: gateway lost its link to the broker (1100)";
  const std::string trades_live = "INFO Trades for AAPL are live again";
  const std::string ended = "WARN Market data for AAPL ended: the gateway closed the connection";
  const std::vector<HealthCase> cases = {
      {"depth: link lost, back, and a row proves it",
       Feed::Depth,
       std::string(kDepthRow) + kLinkLost + kLinkBack + kDepthRow,
       {interrupted, live, ended},
       4},
      {"depth: link back without a row stays interrupted",
       Feed::Depth,
       std::string(kDepthRow) + kLinkLost + kLinkBack,
       {interrupted, ended},
       3},
      // The notice for the request itself (2152) changes nothing; the refusal (10092) does.
      {"depth: a refusal for the request",
       Feed::Depth,
       std::string(kDepthRow) + "4|2|$ID|2152|Exchanges - Depth: IEX||\n" +
           "4|2|$ID|10092|Deep market data is not supported||\n",
       {"WARN Market depth for AAPL refused: no market depth for this symbol (10092)", ended},
       3},
      // The trade feed reports codes and trades, and leaves the end to the depth feed.
      {"trades: link lost, back, and a trade proves it",
       Feed::Trades,
       std::string(kTrade) + kLinkLost + kLinkBack + kTrade,
       {trades_interrupted, trades_live},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool depth = c.feed == Feed::Depth;
    ScriptFile script(std::string("on ") + (depth ? "reqMktDepth" : "reqTickByTickData") +
                      " AAPL\n" + c.replies + "close\n");
    auto sim = start_sim({"--script", script.path()});
    ASSERT_TRUE(sim);
    rt::Runtime runtime(2);
    Args options;
    options.host = "127.0.0.1";
    options.port = sim->port();
    options.client_id = 5;
    auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
    ASSERT_TRUE(client.ok()) << client.error();
    LogCapture log("quire::ibkr");
    // A whole window passes between any two readings of this clock, so a code for the
    // connection has had its window, with no rows, by the time the next word comes.
    auto readings = std::make_shared<std::atomic<int64_t>>(0);
    auto health = std::make_shared<FeedHealth>("AAPL", [readings] {
      return std::chrono::system_clock::time_point() +
             readings->fetch_add(1) * (kDataVerdictWindow + std::chrono::milliseconds(1));
    });

    std::size_t delivered = 0;
    if (depth) {
      auto rx = ibkr::subscribe_depth(runtime.executor(), *client, "AAPL", 10, health);
      client = make_error("released");
      delivered = drain(runtime.executor(), rx).size();
      ASSERT_TRUE(
          eventually([&] { return log.contains("WARN Market depth stream ended for AAPL"); }));
    } else {
      auto rx = ibkr::subscribe_trades(runtime.executor(), *client, "AAPL", health);
      client = make_error("released");
      delivered = drain(runtime.executor(), rx).size();
      ASSERT_TRUE(
          eventually([&] { return log.contains("WARN Trade tick stream ended for AAPL"); }));
    }
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(health_lines(log), c.changes);
    EXPECT_EQ(health->generation(), c.generation);
  }
}

// A gateway that takes the request, sends a row and then says nothing, not even to the probe:
// the reason the user reads is the client's.
TEST(FeedHealthReports, TheDepthFeedPassesOnWhyTheConnectionEnded) {
  tws::testing::FakeGateway gateway([](tws::testing::FakeSession& s) {
    s.accept_client();
    const int32_t id = s.expect<tws::ReqMktDepth>().ticker_id;
    s.send(tws::MarketDepthL2{id, 0, "NSDQ", 0, Side::Bid, 10.5, 200, true});
    s.read_until_closed();
  });
  rt::Runtime runtime(2);
  Args options;
  options.host = "127.0.0.1";
  options.port = gateway.port();
  options.client_id = 5;
  options.probe_after = 1;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  ASSERT_TRUE(client.ok()) << client.error();
  auto health = std::make_shared<FeedHealth>("AAPL");
  auto rx = ibkr::subscribe_depth(runtime.executor(), *client, "AAPL", 10, health);
  client = make_error("released");
  EXPECT_EQ(drain(runtime.executor(), rx).size(), 1u);
  EXPECT_EQ(gateway.join(), "");
  const FeedCondition condition = health->current(Stream::Depth);
  EXPECT_EQ(condition.state, FeedState::Ended);
  EXPECT_EQ(condition.reason, "the gateway stopped answering");
}

// Each way the client can refuse a request before it is sent reaches the health in the client's
// own words: without depth the connection is over, without trades only the tape is.
TEST(FeedHealthReports, ARequestTheClientCannotMakeIsShownWithItsReason) {
  enum class Way { OldGateway, ClosedConnection, TooLong };
  struct Case {
    const char* name;
    Feed feed;
    Way way;
    std::string reason_part;
  };
  const std::vector<Case> cases = {
      {"depth: a gateway too old for SMART depth", Feed::Depth, Way::OldGateway,
       "server version 130 does not support SMART depth (needs 146)"},
      {"trades: a gateway too old for tick-by-tick data", Feed::Trades, Way::OldGateway,
       "server version 130 does not support tick-by-tick data (needs 137)"},
      {"depth: a connection already closed", Feed::Depth, Way::ClosedConnection,
       "not connected: the connection to the gateway at "},
      {"trades: a connection already closed", Feed::Trades, Way::ClosedConnection,
       "not connected: the connection to the gateway at "},
      {"depth: a request too long to send", Feed::Depth, Way::TooLong, "bytes a message may hold"},
      {"trades: a request too long to send", Feed::Trades, Way::TooLong,
       "bytes a message may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool closed = c.way == Way::ClosedConnection;
    tws::testing::FakeGateway gateway([&](tws::testing::FakeSession& s) {
      s.accept_client(c.way == Way::OldGateway ? 130 : tws::kMaxServerVersion);
      if (!closed) s.read_until_closed();
    });
    rt::Runtime runtime(2);
    Args options;
    options.host = "127.0.0.1";
    options.port = gateway.port();
    options.client_id = 5;
    auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
    ASSERT_TRUE(client.ok()) << client.error();
    if (closed) {
      ASSERT_TRUE(eventually([&] { return !(*client)->is_connected(); }));
    }
    const std::string symbol =
        c.way == Way::TooLong ? std::string(tws::kMaxFrameSize, 'A') : "AAPL";
    LogCapture log("quire::ibkr");
    auto health = std::make_shared<FeedHealth>(symbol);
    const bool depth = c.feed == Feed::Depth;
    std::size_t delivered = 0;
    if (depth) {
      auto rx = ibkr::subscribe_depth(runtime.executor(), *client, symbol, 10, health);
      delivered = drain(runtime.executor(), rx).size();
    } else {
      auto rx = ibkr::subscribe_trades(runtime.executor(), *client, symbol, health);
      delivered = drain(runtime.executor(), rx).size();
    }
    client = make_error("released");
    EXPECT_EQ(gateway.join(), "");
    EXPECT_EQ(delivered, 0u);

    const FeedCondition shown = health->current(depth ? Stream::Depth : Stream::Trades);
    EXPECT_NE(shown.reason.find(c.reason_part), std::string::npos) << shown.reason;
    const std::string line = std::string("ERROR Failed to subscribe to ") +
                             (depth ? "market depth" : "trades") + " for " + symbol + ": " +
                             shown.reason;
    EXPECT_TRUE(log.contains(line)) << "the log and the window give one reason";
    if (depth) {
      EXPECT_EQ(shown.state, FeedState::Ended);
    } else {
      EXPECT_EQ(shown.state, FeedState::Lost);
      EXPECT_TRUE(shown.failed);
      EXPECT_FALSE(shown.resubscribe) << "asking again would fail the same way";
      EXPECT_EQ(health->current(Stream::Depth).state, FeedState::Live) << "the book goes on";
    }
  }
}

}  // namespace
}  // namespace quire::feed_test
