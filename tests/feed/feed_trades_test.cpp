// The trade feed: prints into TradeUpdates with UTC times, errors, version refusal, and the
// JSON form the tape reads.

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed_support.hpp"
#include "quire/ibkr.hpp"

namespace quire::feed_test {
namespace {

// Records a test failure and returns null when the connection fails, so callers assert on the
// result before they subscribe.
ibkr::ClientPtr connect_to(rt::Runtime& runtime, uint16_t port) {
  Args options;
  options.host = "127.0.0.1";
  options.port = port;
  options.client_id = 9;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  if (!client.ok()) {
    ADD_FAILURE() << client.error();
    return nullptr;
  }
  return std::move(client).value();
}

// The times must not depend on the machine's zone: run far from UTC.
class TradeFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv; nullopt marks a
    // variable that was not set, which TearDown must unset rather than set to empty.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // Kathmandu is 5:45 ahead of UTC, so a time formatted in the local zone would read 20:15:07
    // where the first test expects 14:30:07.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The 2152 notice sits between the second and third prints, so the test shows that a code for the
// request is logged without becoming a trade or ending the stream. The third print has another
// tick type and empty size and exchange fields, and still has to arrive.
TEST_F(TradeFeed, TurnsEveryPrintIntoOneTradeInOrder) {
  // 1765809007 is 2025-12-15 14:30:07 UTC; 1765756805 is 2025-12-15 00:00:05 UTC.
  ScriptFile script(
      "on reqTickByTickData AAPL\n"
      "99|$ID|2|1765809007|10.25|300|0|ISLAND||\n"
      "99|$ID|2|1765756805|10.5|0.5|2|FINRA|I|\n"
      "4|2|$ID|2152|Exchanges - Depth: IEX||\n"
      "99|$ID|1|1765756805|10.75||1|||\n"
      "close\n");
  auto sim = start_sim({"--script", script.path()});
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  auto client = connect_to(runtime, sim->port());
  ASSERT_TRUE(client);
  // Capturing starts after the connect, so the exact list compared below holds only what the
  // subscription writes.
  LogCapture log("quire::ibkr");

  auto rx = ibkr::subscribe_trades(runtime.executor(), client, "AAPL", nullptr);
  client.reset();
  const auto trades = drain(runtime.executor(), rx);

  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[0].time, "14:30:07");
  EXPECT_EQ(trades[0].price, 10.25);
  EXPECT_EQ(trades[0].size, 300);
  EXPECT_EQ(trades[0].exchange, "ISLAND");
  EXPECT_EQ(trades[1].time, "00:00:05");
  EXPECT_EQ(trades[1].size, 0);  // 0.5 truncates
  EXPECT_EQ(trades[1].exchange, "FINRA");
  EXPECT_EQ(trades[2].size, 0);  // no size at all
  EXPECT_EQ(trades[2].exchange, "");

  // The drained channel alone does not prove that the final line has been written, so wait for it
  // before comparing the whole log.
  ASSERT_TRUE(eventually([&] { return log.contains("WARN Trade tick stream ended for AAPL"); }));
  const std::vector<std::string> want = {
      "INFO Subscribing to tick-by-tick trades for AAPL",
      "INFO Trade tick subscription active for AAPL",
      "WARN Trade tick error for AAPL: code 2152: Exchanges - Depth: IEX",
      "WARN Trade tick stream ended for AAPL",
  };
  EXPECT_EQ(log.lines(), want);
}

// A gateway may send any text as a trade's exchange; the tape keeps 200 trades and shows each
// one's exchange, so a long one is cut like a market maker: at 64 bytes, never inside a
// character, with one line for the stream.
TEST_F(TradeFeed, OverLongExchangesAreCutAtACharacterBoundary) {
  const std::string huge(100'000, 'X');
  // The B stays out of the escaped literal because it is a hex digit and would be read as part of
  // the \xA9 escape. A plain cut at 64 bytes would keep the first half of the two-byte character,
  // so 63 bytes are expected.
  const std::string accented = std::string(63, 'A') + "\xC3\xA9" + "B";  // é spans bytes 64-65
  ScriptFile script(
      "on reqTickByTickData AAPL\n"
      "99|$ID|2|1765809007|10.25|300|0|" +
      huge +
      "||\n"
      "99|$ID|2|1765809008|10.5|100|0|" +
      accented +
      "||\n"
      "99|$ID|2|1765809009|10.75|200|0|" +
      std::string(64, 'Z') +
      "||\n"
      "close\n");
  auto sim = start_sim({"--script", script.path()});
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  auto client = connect_to(runtime, sim->port());
  ASSERT_TRUE(client);
  LogCapture log("quire::ibkr");

  auto rx = ibkr::subscribe_trades(runtime.executor(), client, "AAPL", nullptr);
  client.reset();
  const auto trades = drain(runtime.executor(), rx);

  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[0].exchange, std::string(ibkr::kMaxVenueBytes, 'X'));
  EXPECT_EQ(trades[1].exchange, std::string(63, 'A'));
  EXPECT_EQ(trades[2].exchange, std::string(64, 'Z'));  // exactly the limit: kept whole
  ASSERT_TRUE(eventually([&] { return log.contains("WARN Trade tick stream ended for AAPL"); }));
  std::size_t cut_lines = 0;
  for (const std::string& line : log.lines()) {
    cut_lines +=
        line == "WARN Trade for AAPL: an exchange longer than 64 bytes was cut to that length";
  }
  // Two of the three exchanges are cut, yet the warning may appear only once per stream.
  EXPECT_EQ(cut_lines, 1u);
}

// Receiving one trade first proves that the stream is running before the receiver goes out of
// scope. The test keeps its own share of the client throughout, so the connection stays open and
// the cancel must come from the feed task, not from a closing socket.
TEST_F(TradeFeed, ADroppedReceiverEndsTheTaskAndCancelsAtTheGateway) {
  auto sim = start_sim({"--seed", "3", "--trade-rate", "200"});
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  auto client = connect_to(runtime, sim->port());
  ASSERT_TRUE(client);
  LogCapture log("quire::ibkr");
  {
    auto rx = ibkr::subscribe_trades(runtime.executor(), client, "KO", nullptr);
    ASSERT_TRUE(rt::block_on(runtime.executor(), rx.recv()).has_value());
  }
  ASSERT_TRUE(eventually([&] { return log.contains("WARN Trade tick stream ended for KO"); }));
  EXPECT_TRUE(log.contains("DEBUG Trade receiver dropped for KO"));
  EXPECT_TRUE(sim->wait_for_line("cancelTickByTickData"));
}

// The refusal has to close the channel, or drain would never return. The error is expected at
// index 1, after the line that announces the subscription, and the simulator's own log is searched
// to show that no request reached it.
TEST_F(TradeFeed, AnOldGatewayIsRefusedBeforeAnythingIsSent) {
  auto sim = start_sim({"--server-version", "136"});
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  auto client = connect_to(runtime, sim->port());
  ASSERT_TRUE(client);
  LogCapture log("quire::ibkr");
  auto rx = ibkr::subscribe_trades(runtime.executor(), client, "AAPL", nullptr);
  EXPECT_TRUE(drain(runtime.executor(), rx).empty());
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("ERROR Failed to subscribe to trades for AAPL: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("tick-by-tick data"), std::string::npos) << lines[1];
  for (const auto& line : sim->lines()) {
    EXPECT_EQ(line.find("reqTickByTickData"), std::string::npos) << line;
  }
}

// JSON has no NaN or infinity, so such a price becomes null while the other fields stay. Comparing
// the dumped text, not parsed values, also pins the order of the keys.
TEST(TradeJson, KeysInOrderAndNonFinitePricesAsNull) {
  EXPECT_EQ(ibkr::to_json({"14:30:07", 10.25, 300, "ARCA"}).dump(),
            R"({"time":"14:30:07","price":10.25,"size":300,"exchange":"ARCA"})");
  EXPECT_EQ(ibkr::to_json({"00:00:05", std::nan(""), 0, ""}).dump(),
            R"({"time":"00:00:05","price":null,"size":0,"exchange":""})");
  EXPECT_EQ(ibkr::to_json({"00:00:05", INFINITY, 1, ""}).dump(),
            R"({"time":"00:00:05","price":null,"size":1,"exchange":""})");
}

// Fractions are dropped toward zero, so -99.9 gives -99 and not -100. The double
// 9223372036854775808.0 is 2^63, one more than int64_t can hold, so converting it directly would
// be undefined and it must saturate; -2^63 is exactly the minimum and fits. NaN counts as 0
// shares.
TEST(Shares, TruncateSaturateAndNaN) {
  const struct {
    double size;
    int64_t shares;
  } cases[] = {
      {100.0, 100},
      {99.9, 99},
      {0.5, 0},
      {-0.5, 0},
      {-99.9, -99},
      {1e30, std::numeric_limits<int64_t>::max()},
      {-1e30, std::numeric_limits<int64_t>::min()},
      {9223372036854775808.0, std::numeric_limits<int64_t>::max()},
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
      {INFINITY, std::numeric_limits<int64_t>::max()},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ibkr::to_shares(c.size), c.shares) << c.size;
}

}  // namespace
}  // namespace quire::feed_test
