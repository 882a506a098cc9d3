// The trade relay driven through its channel and the shutdown signal.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "quire/gui/relays.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;

ibkr::TradeUpdate trade(const char* time, double price, int64_t size, const char* exchange) {
  return ibkr::TradeUpdate{time, price, size, exchange};
}

class TradeRelay : public EngineTest {
 protected:
  // The ends sit in optionals so that a test can destroy one early: resetting trade_tx closes the
  // trade stream, and resetting stop_tx leaves the relay without a signal sender.
  TradeRelay() {
    auto [tx, rx] = rt::channel<ibkr::TradeUpdate>(ibkr::kChannelCapacity);
    auto [stop, stop_rx] = rt::watch(false);
    trade_tx.emplace(std::move(tx));
    trade_rx.emplace(std::move(rx));
    stop_tx.emplace(std::move(stop));
    shutdown.emplace(std::move(stop_rx));
  }
  void start() {
    // The trade receiver is moved into the task, so start() can be called only once per fixture.
    relay =
        rt::spawn(executor, gui::ibkr_trades_background(shell, std::move(*trade_rx), *shutdown));
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto& e : shell->events("trade-update")) out.push_back(e.text);
    return out;
  }

  std::optional<rt::Sender<ibkr::TradeUpdate>> trade_tx;
  std::optional<rt::Receiver<ibkr::TradeUpdate>> trade_rx;
  std::optional<rt::WatchSender> stop_tx;
  std::optional<rt::WatchReceiver> shutdown;
  rt::TaskHandle relay;
};

// The first two trades share a time and the prices are not sorted, so only arrival order gives the
// expected list.
const std::vector<ibkr::TradeUpdate> kThree = {
    trade("14:30:01", 187.25, 100, "NSDQ"),
    trade("14:30:01", 187.26, 5, "ARCA"),
    trade("14:30:02", 187.24, 300, "IEX"),
};

std::vector<std::string> expected_texts(const std::vector<ibkr::TradeUpdate>& trades) {
  std::vector<std::string> out;
  for (const auto& t : trades) {
    out.push_back(
        ibkr::to_json(t).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  return out;
}

TEST_F(TradeRelay, EmitsEveryTradeInArrivalOrder) {
  start();
  for (const auto& t : kThree) send(*trade_tx, t);
  ASSERT_TRUE(shell->wait_for_count("trade-update", 3));
  EXPECT_EQ(texts(), expected_texts(kThree));
  // The payload's keys are walked in their stored order, so a reordered field fails here even when
  // the values are right.
  const auto first = shell->events("trade-update").at(0).payload;
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "price", "size", "exchange"}));
  // The trade sender is still open, so the signal is what ends the relay; without it join() would
  // wait for more trades.
  stop_tx->send(true);
  run(relay.join());
  // Counted over all event names: shutting down must not add an event of its own.
  EXPECT_EQ(shell->events().size(), 3u);
}

TEST_F(TradeRelay, EndsInEachOfItsThreeWaysWithoutALine) {
  struct Case {
    const char* name;
    bool shutdown_first;  // signal set before the relay's first look
    bool feed_ends;       // the trade stream closes
    bool cancel;
    std::size_t emitted;
  };
  // With the signal already true, none of the three queued trades goes out; in the other cases all
  // 3 do.
  const std::vector<Case> cases = {
      {"shutdown wins over queued trades", true, false, false, 0},
      {"stream end drains first", false, true, false, 3},
      {"shutdown wins over a closed stream", true, true, false, 0},
      {"cancelled", false, false, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("quire_gui");
    auto recorder = std::make_shared<FakeShell>();
    auto [tx, rx] = rt::channel<ibkr::TradeUpdate>(ibkr::kChannelCapacity);
    auto [stop, stop_rx] = rt::watch(false);
    // Trades, signal and stream end are in place before the spawn, so the relay's first look finds
    // them all.
    for (const auto& t : kThree) send(tx, t);
    if (c.shutdown_first) stop.send(true);
    if (c.feed_ends) {
      // The sender dies with this block, which closes the stream while three trades are still
      // queued.
      auto gone = std::move(tx);
    }
    auto task = rt::spawn(executor, gui::ibkr_trades_background(recorder, std::move(rx), stop_rx));
    if (c.cancel) {
      // Cancelling before the third event could end the relay with fewer than 3 emitted.
      ASSERT_TRUE(recorder->wait_for_count("trade-update", 3));
      task.cancel();
    }
    run(task.join());
    EXPECT_EQ(recorder->events().size(), c.emitted);
    EXPECT_EQ(recorder->count("trade-update"), c.emitted);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(TradeRelay, AFailedEmissionDoesNotStopTheNext) {
  // The fake shell still records a failed emission, which is why the count below can reach 3.
  shell->fail_emit(true);
  start();
  for (const auto& t : kThree) send(*trade_tx, t);
  ASSERT_TRUE(shell->wait_for_count("trade-update", 3));
  EXPECT_EQ(texts(), expected_texts(kThree));
  stop_tx->send(true);
  run(relay.join());
}

TEST_F(TradeRelay, KeepsWorkingWhenTheSignalSenderGoesAwayWhileFalse) {
  start();
  // The last value sent stays false, and losing the sender must not be taken for a shutdown.
  stop_tx.reset();
  // Gives the relay time to notice the lost sender and, if it took that for a stop, to finish.
  pause(200ms);
  EXPECT_FALSE(relay.done());
  send(*trade_tx, kThree[0]);
  ASSERT_TRUE(shell->wait_for_count("trade-update", 1));
  // With the signal sender gone, closing the trade stream is what lets join() return.
  trade_tx.reset();
  run(relay.join());
  EXPECT_EQ(shell->count("trade-update"), 1u);
}

}  // namespace
}  // namespace quire::test
