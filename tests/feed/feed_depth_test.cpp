// The market-depth feed: rows into DepthUpdates, notices and errors, the end of the stream,
// the dropped receiver, version refusal, and a reset of the gateway's book.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed_support.hpp"
#include "quire/ibkr.hpp"

namespace quire::feed_test {
namespace {

// Feeds market-depth rows from a simulated gateway through subscribe_depth and checks the
// DepthUpdates that come out, the log and the requests the gateway saw. Live sets up what each
// test needs: a runtime, a simulator started with the given arguments, and a client connected to
// it. A test then subscribes and reads the receiver, either until the stream ends or for a few
// updates before dropping it. The last test also replays the received updates into a DepthBook.
struct Live {
  // Members are destroyed in reverse order, so the client handle goes first, then the simulator,
  // and the runtime last.
  rt::Runtime runtime{2};
  std::unique_ptr<sim::test::SimProcess> sim;
  ibkr::ClientPtr client;

  // A constructor cannot return a failure, so it leaves client null, and each test must assert
  // live.client before using it.
  explicit Live(const std::vector<std::string>& sim_args) {
    sim = start_sim(sim_args);
    if (!sim) return;
    Args options;
    options.host = "127.0.0.1";
    options.port = sim->port();
    options.client_id = 5;
    auto connected = rt::block_on(runtime.executor(), ibkr::connect(options));
    if (!connected.ok()) {
      ADD_FAILURE() << connected.error();
      return;
    }
    client = std::move(connected).value();
  }
};

// Prices are compared exactly, which works because the expected literals are written with the same
// decimal digits as the script.
bool same(const DepthUpdate& a, const DepthUpdate& b) {
  return a.position == b.position && a.market_maker == b.market_maker &&
         a.operation == b.operation && a.side == b.side && a.price == b.price && a.size == b.size;
}

TEST(DepthFeed, TurnsEveryRowIntoOneUpdateInOrder) {
  ScriptFile script(
      "on reqMktDepth AAPL\n"
      "13|1|$ID|3|NSDQ|0|1|10.5|200|1|\n"
      "12|1|$ID|0|0|0|10.6|100|\n"
      "13|1|$ID|1|ARCA|1|1|10.4|99.9|1|\n"
      "13|1|$ID|2|BATS|5|2|10.7|-0.5|1|\n"
      "4|2|$ID|2152|Exchanges - Depth: IEX; Top: BYX||\n"
      "13|1|$ID|4|IEX|2|0|10.8||1|\n"
      "4|2|$ID|10092|Deep market data is not supported for this combination||\n"
      "13|1|$ID|5|EDGX|0|1|10.3|1e30|1|\n"
      "close\n");
  Live live({"--script", script.path()});
  ASSERT_TRUE(live.client);
  LogCapture log("quire::ibkr");

  auto rx = ibkr::subscribe_depth(live.runtime.executor(), live.client, "AAPL", 10, nullptr);
  // The test gives up its own handle before reading, so all the updates must arrive without it.
  live.client.reset();
  const auto updates = drain(live.runtime.executor(), rx);

  using Op = DepthOperation;
  // Some rows check conversions. A 12 row has no market maker, so the name is empty. Operation 5
  // becomes Update and side 2 becomes Ask. Sizes lose their fraction and are held within range:
  // 99.9 gives 99, -0.5 gives 0, a missing size gives 0, and 1e30 gives the int64_t maximum. The
  // two "4|" messages produce no update, and rows after them still arrive.
  const std::vector<DepthUpdate> expected = {
      {3, "NSDQ", Op::Insert, Side::Bid, 10.5, 200},
      {0, "", Op::Insert, Side::Ask, 10.6, 100},
      {1, "ARCA", Op::Update, Side::Bid, 10.4, 99},
      {2, "BATS", Op::Update, Side::Ask, 10.7, 0},
      {4, "IEX", Op::Delete, Side::Ask, 10.8, 0},
      {5, "EDGX", Op::Insert, Side::Bid, 10.3, std::numeric_limits<int64_t>::max()},
  };
  ASSERT_EQ(updates.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(same(updates[i], expected[i])) << "update " << i;
  }
  // Waits for the closing line, which may be logged after the receiver has ended; taking the lines
  // sooner could miss it.
  ASSERT_TRUE(eventually([&] { return log.contains("WARN Market depth stream ended for AAPL"); }));
  const std::vector<std::string> lines = log.lines();
  const std::vector<std::string> want = {
      "INFO Subscribing to market depth for AAPL (10 rows, smart_depth=true)",
      "INFO Market depth subscription active for AAPL",
      "WARN Depth notice for AAPL: Exchanges - Depth: IEX; Top: BYX",
      "WARN Depth error for AAPL: code 10092: Deep market data is not supported for this "
      "combination",
      "WARN Market depth stream ended for AAPL",
  };
  EXPECT_EQ(lines, want);
}

TEST(DepthFeed, ADroppedReceiverEndsTheTaskAndCancelsAtTheGateway) {
  Live live({"--seed", "7"});
  ASSERT_TRUE(live.client);
  LogCapture log("quire::ibkr");
  {
    // The receiver lives only in this block. Leaving it after five updates is what drops it while
    // the simulator is still sending.
    auto rx = ibkr::subscribe_depth(live.runtime.executor(), live.client, "MSFT", 10, nullptr);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(rt::block_on(live.runtime.executor(), rx.recv()).has_value());
    }
  }
  ASSERT_TRUE(eventually([&] { return log.contains("WARN Market depth stream ended for MSFT"); }));
  const auto lines = log.lines();
  const auto dropped =
      std::find(lines.begin(), lines.end(), "DEBUG Depth receiver dropped for MSFT");
  const auto ended =
      std::find(lines.begin(), lines.end(), "WARN Market depth stream ended for MSFT");
  // If the "dropped" line is missing, find returns lines.end(), which is not less than anything in
  // the list, so this checks its presence as well as its order.
  EXPECT_LT(dropped, ended);
  EXPECT_TRUE(live.sim->wait_for_line("cancelMktDepth"));
}

TEST(DepthFeed, AnOldGatewayIsRefusedBeforeAnythingIsSent) {
  Live live({"--server-version", "145"});
  ASSERT_TRUE(live.client);
  LogCapture log("quire::ibkr");
  // The subscription still returns a receiver when it is refused; the failure shows as a stream
  // with no updates and an ERROR line.
  auto rx = ibkr::subscribe_depth(live.runtime.executor(), live.client, "AAPL", 10, nullptr);
  EXPECT_TRUE(drain(live.runtime.executor(), rx).empty());
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("ERROR Failed to subscribe to market depth for AAPL: ", 0), 0u)
      << lines[1];
  EXPECT_NE(lines[1].find("SMART depth"), std::string::npos) << lines[1];
  // The simulator's own output proves that the refusal came from the client side, before any depth
  // request went out.
  for (const auto& line : live.sim->lines()) {
    EXPECT_EQ(line.find("reqMktDepth"), std::string::npos) << line;
  }
}

// After the gateway resets its book, no row from before may survive beside the new ones,
// whichever way the book reads the positions.
TEST(DepthFeed, AResetLeavesOnlyTheRowsThatFollowIt) {
  // When the reset arrives the book holds two bids and one ask, the second ask having been
  // deleted. Only the IEX bid follows, so any other row left at the end is a stale one.
  ScriptFile script(
      "on reqMktDepth AAPL\n"
      "13|1|$ID|0|NSDQ|0|1|10.50|100|1|\n"
      "13|1|$ID|1|ARCA|0|1|10.49|200|1|\n"
      "13|1|$ID|0|BATS|0|0|10.51|300|1|\n"
      "13|1|$ID|1|BATS|0|0|10.52|300|1|\n"
      "13|1|$ID|1|BATS|2|0|10.52|300|1|\n"
      "4|2|$ID|317|Market depth data has been RESET. Please empty deep book contents before "
      "applying any new entries.||\n"
      "13|1|$ID|0|IEX|0|1|10.48|400|1|\n"
      "close\n");
  Live live({"--script", script.path()});
  ASSERT_TRUE(live.client);
  LogCapture log("quire::ibkr");
  auto rx = ibkr::subscribe_depth(live.runtime.executor(), live.client, "AAPL", 10, nullptr);
  const auto updates = drain(live.runtime.executor(), rx);
  // The book is given only the updates and never sees the reset message, so the updates themselves
  // must empty it, under both row models.
  for (RowModel model : {RowModel::Key, RowModel::Shift}) {
    DepthBook book("AAPL", model);
    for (const auto& update : updates) book.apply(update);
    ASSERT_EQ(book.bids.size(), 1u) << row_model_name(model);
    const BookEntry* best = book.bids.find(0);
    ASSERT_NE(best, nullptr) << row_model_name(model);
    EXPECT_EQ(*best, (BookEntry{"IEX", 10.48, 400})) << row_model_name(model);
    EXPECT_TRUE(book.asks.empty()) << row_model_name(model);
  }
  // The reset is still reported in the log as a depth error with its code, besides its effect on
  // the book.
  EXPECT_TRUE(log.contains(
      "WARN Depth error for AAPL: code 317: Market depth data has been RESET. Please empty deep "
      "book contents before applying any new entries."));
}

}  // namespace
}  // namespace quire::feed_test
