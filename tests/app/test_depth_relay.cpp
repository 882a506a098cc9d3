// The depth relay driven through its channel, its shutdown signal and the shared state.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "depth_relay_fixture.hpp"
#include "log_capture.hpp"
#include "quire/gui/relays.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

TEST_F(DepthRelay, UpdatesWithinOnePeriodMakeOneFrame) {
  start();
  send(*depth_tx, bid(0, 10.00));
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  const uint64_t before = frames().at(0)["update_count"];
  EXPECT_EQ(before, 1u);

  {
    // While the test holds the book, the relay is stuck on the first of the ten changes and
    // the other nine queue up behind it: all ten land before the next beat.
    auto held = run(state->book.lock());
    for (int i = 1; i <= 10; ++i) send(*depth_tx, bid(i, 10.00 - 0.01 * i, 100 * i));
  }
  ASSERT_TRUE(shell->wait_for_count("depth-update", 2));
  pause(300ms);
  const auto all = frames();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["update_count"].get<uint64_t>(), before + 10);
  // Display depth 7 of the default options: the seven best of eleven bid levels.
  ASSERT_EQ(all[1]["bids"].size(), 7u);
  EXPECT_DOUBLE_EQ(all[1]["bids"][0]["price"].get<double>(), 10.00);
  EXPECT_DOUBLE_EQ(all[1]["bids"][6]["price"].get<double>(), 9.94);
  EXPECT_TRUE(all[1]["asks"].empty());
  stop_and_join();
}

TEST_F(DepthRelay, StillBookEmitsNothingUntilSomethingChanges) {
  prefill({bid(0, 10.00), ask(0, 10.01)});
  start();
  pause(1s);
  EXPECT_EQ(shell->count("depth-update"), 0u);

  // It was idle, not stuck: the next change is drawn.
  send(*depth_tx, ask(1, 10.02));
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  EXPECT_EQ(frames().at(0)["update_count"], 3u);
  stop_and_join();
}

TEST_F(DepthRelay, DepthChangeAloneRedrawsOnceAtTheNewDepth) {
  std::vector<DepthUpdate> rows;
  for (int i = 0; i < 8; ++i) {
    rows.push_back(bid(i, 20.00 - 0.01 * i, 100 + i));
    rows.push_back(ask(i, 20.01 + 0.01 * i, 200 + i));
  }
  prefill(rows);
  start();
  pause(300ms);
  EXPECT_EQ(shell->count("depth-update"), 0u);

  {
    auto depth = run(state->depth.lock());
    *depth = 3;
  }
  state->depth_changed.store(true);
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  pause(400ms);
  const auto all = frames();
  ASSERT_EQ(all.size(), 1u);
  const auto& f = all[0];
  ASSERT_EQ(f["bids"].size(), 3u);
  ASSERT_EQ(f["asks"].size(), 3u);
  const std::vector<double> bid_prices = {20.00, 19.99, 19.98};
  const std::vector<double> ask_prices = {20.01, 20.02, 20.03};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(f["bids"][i]["price"].get<double>(), bid_prices[i]);
    EXPECT_DOUBLE_EQ(f["asks"][i]["price"].get<double>(), ask_prices[i]);
  }
  EXPECT_EQ(f["update_count"], 16u);
  EXPECT_FALSE(state->depth_changed.load());
  stop_and_join();
}

// A depth change that shows the same levels, on a balanced book whose figures stand still,
// would draw the page exactly as it is: nothing is sent. The next real change is.
TEST_F(DepthRelay, AFrameThatWouldDrawTheSameIsNotSent) {
  prefill({bid(0, 10.00), ask(0, 10.01)});
  start();
  state->depth_changed.store(true);
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));

  {
    auto depth = run(state->depth.lock());
    *depth = 3;  // one level a side either way
  }
  state->depth_changed.store(true);
  // Taken by a beat, whose frame is decided before the relay reads the next change.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (state->depth_changed.load() && std::chrono::steady_clock::now() < limit) pause(5ms);
  ASSERT_FALSE(state->depth_changed.load());
  send(*depth_tx, ask(1, 10.02));
  ASSERT_TRUE(frame_with_count(3));
  const auto all = frames();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["update_count"], 2u);
  EXPECT_EQ(all[1]["asks"].size(), 2u);
  stop_and_join();
}

// A frame the page refused is not taken as shown: the same frame goes again at the next beat
// that has one.
TEST_F(DepthRelay, AFrameThePageRefusedIsSentAgain) {
  prefill({bid(0, 10.00), ask(0, 10.01)});
  shell->fail_emit(true);
  start();
  state->depth_changed.store(true);
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  shell->fail_emit(false);
  state->depth_changed.store(true);
  ASSERT_TRUE(shell->wait_for_count("depth-update", 2));
  const auto all = frames();
  EXPECT_EQ(all[0], all[1]);
  stop_and_join();
}

TEST_F(DepthRelay, FrameCarriesBestPricesSpreadAndStatistics) {
  struct Case {
    const char* name;
    std::vector<DepthUpdate> rows;
    std::optional<double> best_bid, best_ask, spread;
    double pressure;
  };
  const std::vector<Case> cases = {
      {"normal", {bid(0, 10.00, 600), ask(0, 10.02, 400)}, 10.00, 10.02, 10.02 - 10.00, 1.5},
      {"crossed", {bid(0, 10.05, 100), ask(0, 10.00, 100)}, 10.05, 10.00, 10.00 - 10.05, 1.0},
      {"no asks", {bid(0, 10.00, 100)}, 10.00, std::nullopt, std::nullopt, 1.0},
      {"no bids", {ask(0, 10.00, 100)}, std::nullopt, 10.00, std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell = std::make_shared<FakeShell>();
    state = gui::make_app_state(loopback_args());
    auto [tx, rx] = rt::channel<DepthUpdate>(ibkr::kChannelCapacity);
    auto [stop, stop_rx] = rt::watch(false);
    auto task = rt::spawn(executor, gui::ibkr_background(shell, state, std::move(rx), stop_rx, 0));
    for (const auto& r : c.rows) send(tx, r);
    ASSERT_TRUE(shell->wait_until([&](const std::vector<RecordedEvent>& all) {
      for (const auto& e : all) {
        if (e.name == "depth-update" && e.payload["update_count"] == c.rows.size()) return true;
      }
      return false;
    }));
    const auto f = frames().back();
    auto number = [](const ordered_json& j) -> std::optional<double> {
      if (j.is_null()) return std::nullopt;
      return j.get<double>();
    };
    EXPECT_EQ(number(f["best_bid"]), c.best_bid);
    EXPECT_EQ(number(f["best_ask"]), c.best_ask);
    EXPECT_EQ(number(f["spread"]), c.spread);
    if (c.spread) {
      EXPECT_EQ(*c.spread < 0, std::string(c.name) == "crossed");
    }
    EXPECT_DOUBLE_EQ(f["pressure"].get<double>(), c.pressure);
    EXPECT_TRUE(f["pressure_z"].is_null());  // fewer than five frames so far
    stop.send(true);
    run(task.join());
  }
}

TEST_F(DepthRelay, AllRowsDeletedGivesAnEmptyLadder) {
  prefill({bid(0, 10.00), bid(1, 9.99), ask(0, 10.01), ask(1, 10.02)});
  start();
  for (auto side : {Side::Bid, Side::Ask}) {
    for (int32_t pos : {0, 1}) send(*depth_tx, row(side, pos, 0.0, 0, DepthOperation::Delete));
  }
  ASSERT_TRUE(frame_with_count(8));
  const auto f = frames().back();
  EXPECT_EQ(f["bids"], ordered_json::array());
  EXPECT_EQ(f["asks"], ordered_json::array());
  EXPECT_TRUE(f["best_bid"].is_null());
  EXPECT_TRUE(f["best_ask"].is_null());
  EXPECT_TRUE(f["spread"].is_null());
  EXPECT_DOUBLE_EQ(f["pressure"].get<double>(), 1.0);
  stop_and_join();
}

TEST_F(DepthRelay, ShutdownWinsOverQueuedUpdates) {
  LogCapture log("quire_gui");
  // Signal and changes both waiting before the relay's first look.
  for (int i = 0; i < 5; ++i) send(*depth_tx, bid(i, 10.0 + i));
  stop_tx->send(true);
  start();
  run(relay.join());
  EXPECT_EQ(run(state->book.lock())->update_count, 0u);
  EXPECT_TRUE(shell->events().empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "IBKR background task shutting down");
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  EXPECT_EQ(lines[0].target, "quire_gui");
}

TEST_F(DepthRelay, ShutdownDuringABacklogStopsAfterTheChangeInHand) {
  // A channel of one: the second send returns only once the relay has taken the first change,
  // which then waits for the book the test holds.
  auto [tx, rx] = rt::channel<DepthUpdate>(1);
  auto task = rt::spawn(executor, gui::ibkr_background(shell, state, std::move(rx), *shutdown, 0));
  {
    auto held = run(state->book.lock());
    send(tx, bid(0, 10.0));
    send(tx, bid(1, 11.0));
    stop_tx->send(true);
  }
  run(task.join());
  EXPECT_EQ(run(state->book.lock())->update_count, 1u);
  EXPECT_EQ(shell->count("depth-update"), 0u);
}

TEST_F(DepthRelay, StreamEndReportsTheDisconnectOnce) {
  LogCapture log("quire_gui");
  *run(state->symbol.lock()) = "ABC";
  *run(state->ibkr_rows.lock()) = 25;
  *run(state->connected.lock()) = true;
  start();
  send(*depth_tx, bid(0, 10.0));
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  {
    // The last change and the end of the stream both wait while the book is held: no beat
    // can fall between them.
    auto held = run(state->book.lock());
    send(*depth_tx, bid(1, 9.0));
    depth_tx.reset();  // the feed task ends
  }
  run(relay.join());

  const auto events = shell->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "connection-status");
  EXPECT_EQ(events.back().text, R"({"connected":false,"symbol":"ABC","ibkr_rows":25})");
  EXPECT_EQ(shell->count("connection-status"), 1u);
  EXPECT_EQ(shell->count("depth-update"), 1u);
  EXPECT_FALSE(*run(state->connected.lock()));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"IBKR depth stream ended"});
  pause(300ms);
  EXPECT_EQ(shell->events().size(), events.size());
}

TEST_F(DepthRelay, CancelledWhileWaitingEndsSilently) {
  LogCapture log("quire_gui");
  start();
  pause(200ms);
  relay.cancel();
  run(relay.join());
  EXPECT_TRUE(relay.done());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(shell->events().empty());
  // The receiver went with the task: the feed's next send fails.
  EXPECT_FALSE(run(depth_tx->send(bid(0, 1.0))));
}

// A book read the wrong way shows what no market can: each kind is said once, when first
// drawn, and the counts follow the end of the stream.
TEST_F(DepthRelay, FramesNoBookCanHoldAreSaidOnceAndCountedAtTheEnd) {
  LogCapture log("quire_gui");
  *run(state->book.lock()) = DepthBook("ABC");
  start();
  {
    auto held = run(state->book.lock());
    send(*depth_tx, bid(0, 10.05));
    send(*depth_tx, ask(0, 10.00));
    send(*depth_tx, bid(1, 10.05));  // NSDQ again, at the same price
  }
  ASSERT_TRUE(frame_with_count(3));
  send(*depth_tx, bid(2, 9.00));
  ASSERT_TRUE(frame_with_count(4));
  depth_tx.reset();
  run(relay.join());

  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("Depth book for ABC is crossed: best bid 10.05 above best ask 10 "
                           "(--depth-rows key); if the gateway shifts its rows, --depth-rows "
                           "shift reads them right; ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("Depth book for ABC shows NSDQ twice at 10.05 on the bid side "
                           "(--depth-rows key); ",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[2], "IBKR depth stream ended");
  EXPECT_EQ(lines[3],
            "Depth stream for ABC (--depth-rows key): 2 of 2 frames crossed, 2 with one market "
            "maker twice at one price; rows past the end of a side: 0 updates, 0 deletes");
}

// Rows past the end of a shifting side: one line for the first, the counts when the relay
// ends, also when it is cancelled.
TEST_F(DepthRelay, RowsPastTheEndOfAShiftingSideAreSaidOnceAndCounted) {
  LogCapture log("quire_gui");
  *run(state->book.lock()) = DepthBook("ABC", RowModel::Shift);
  start();
  send(*depth_tx, bid(0, 10.0));
  ASSERT_TRUE(frame_with_count(1));
  {
    auto held = run(state->book.lock());
    send(*depth_tx, row(Side::Ask, 3, 10.5, 100, DepthOperation::Update));
    send(*depth_tx, row(Side::Bid, 1, 0.0, 0, DepthOperation::Delete));
    send(*depth_tx, row(Side::Ask, 0, 10.6, 100, DepthOperation::Update));
  }
  ASSERT_TRUE(frame_with_count(4));
  relay.cancel();
  run(relay.join());

  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Depth row past the end for ABC: an update at position 3 of the ask side, which "
                "holds 0 rows, changed nothing; later such rows are counted without a line",
                "Depth stream for ABC (--depth-rows shift): 0 of 2 frames crossed, 0 with one "
                "market maker twice at one price; rows past the end of a side: 2 updates, 1 "
                "deletes"}));
}

TEST_F(DepthRelay, KeepsWorkingWhenTheSignalSenderGoesAwayWhileFalse) {
  start();
  stop_tx.reset();
  pause(200ms);
  EXPECT_FALSE(relay.done());
  send(*depth_tx, bid(0, 10.0));
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  relay.cancel();
  run(relay.join());
}

TEST_F(DepthRelay, FailedEmissionsDoNotStopTheFrames) {
  shell->fail_emit(true);
  start();
  send(*depth_tx, bid(0, 10.0));
  ASSERT_TRUE(frame_with_count(1));
  send(*depth_tx, bid(1, 9.0));
  ASSERT_TRUE(frame_with_count(2));
  stop_and_join();
}

// A book that holds more than the feed ever accepts (filled here straight, as no gateway can)
// makes a frame over the page's limit: it is not sent, one ERROR line says so, and frames
// resume once the book is back within bounds.
TEST_F(DepthRelay, AFrameOverTheLimitIsNotSentAndSaidOnce) {
  LogCapture log("quire_gui");
  {
    auto depth = run(state->depth.lock());
    *depth = 100'000;
  }
  std::vector<DepthUpdate> rows;
  const std::string name(500, 'N');
  for (int32_t i = 0; i < 2 * ibkr::kMaxDepthRows; ++i) {
    // A name of its own per row: one market maker twice at a price would be a line of its own.
    const std::string mm = name + std::to_string(i);
    rows.push_back(row(Side::Bid, i, 10.0, 100, DepthOperation::Insert, mm));
    rows.push_back(row(Side::Ask, i, 10.0 + 0.01 * (i + 1), 100, DepthOperation::Insert, mm));
  }
  prefill(rows);
  start();
  send(*depth_tx, bid(0, 10.0));
  // Log lines wake nobody: poll, with a limit that only guards against a hang.
  for (int i = 0; i < 2000 && log.lines().empty(); ++i) pause(10ms);
  ASSERT_FALSE(log.lines().empty());
  send(*depth_tx, bid(1, 9.5));  // NSDQ, like the row above: not at its price
  pause(300ms);  // a beat or three: none of them may send the frame or a second line
  EXPECT_TRUE(frames().empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.messages());
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].message.rfind("Depth frame of ", 0), 0u) << lines[0].message;
  EXPECT_NE(lines[0].message.find(" bytes exceeds the limit of " +
                                  std::to_string(gui::kMaxDepthFrameBytes) + " bytes"),
            std::string::npos)
      << lines[0].message;

  {
    auto book = run(state->book.lock());
    book->bids.clear();
    book->asks.clear();
  }
  send(*depth_tx, bid(0, 9.0));
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  EXPECT_EQ(frames().at(0)["bids"].size(), 1u);
  stop_and_join();
}

// The relay tells the page whether the data is current, from what the feed reports.
class DepthRelayHealth : public DepthRelay {
 protected:
  void start_with_health() {
    relay = rt::spawn(
        executor, gui::ibkr_background(shell, state, std::move(*depth_rx), *shutdown, 0, health));
  }
  std::vector<ordered_json> statuses() const {
    std::vector<ordered_json> out;
    for (auto& e : shell->events("feed-status")) out.push_back(e.payload);
    return out;
  }

  // The relay's beat reads this clock through the health on its own thread; each test moves
  // it.
  using TimePoint = std::chrono::system_clock::time_point;
  const TimePoint start = std::chrono::system_clock::now();
  std::shared_ptr<std::atomic<int64_t>> passed_ms = std::make_shared<std::atomic<int64_t>>(0);
  TimePoint now() const { return start + std::chrono::milliseconds(passed_ms->load()); }
  void advance(std::chrono::milliseconds by) { passed_ms->fetch_add(by.count()); }
  std::shared_ptr<FeedHealth> health =
      std::make_shared<FeedHealth>("AAPL", [start = start, passed = passed_ms] {
        return start + std::chrono::milliseconds(passed->load());
      });
};

TEST_F(DepthRelayHealth, ReportsEachChangeOnceAndLiveAgainAfterARow) {
  {
    auto symbol = run(state->symbol.lock());
    *symbol = "AAPL";
  }
  start_with_health();
  send(*depth_tx, bid(0, 10.00));
  ASSERT_TRUE(frame_with_count(1));
  pause(3 * gui::kFramePeriod);
  EXPECT_TRUE(statuses().empty()) << "nothing while live";

  health->link_code(Stream::Depth, 1100);
  health->link_code(Stream::Trades, 1100);
  pause(3 * gui::kFramePeriod);
  EXPECT_TRUE(statuses().empty()) << "nothing while the rows may still prove the streams live";
  advance(kDataVerdictWindow);
  ASSERT_TRUE(shell->wait_for_count("feed-status", 1));
  ordered_json first = statuses().at(0);
  EXPECT_EQ(first["state"], "interrupted");
  EXPECT_EQ(first["symbol"], "AAPL");
  EXPECT_EQ(first["code"], 1100);
  EXPECT_EQ(first["depth_state"], "interrupted");
  const std::string text = first["text"];
  EXPECT_EQ(text.rfind("AAPL: gateway lost its link to the broker (1100) since ", 0), 0u) << text;

  health->link_code(Stream::Depth, 1102);
  health->link_code(Stream::Trades, 1102);
  pause(3 * gui::kFramePeriod);
  EXPECT_EQ(statuses().size(), 1u) << "a restore is not live until a row proves it";
  health->row(Stream::Depth);
  health->row(Stream::Trades);
  ASSERT_TRUE(shell->wait_for_count("feed-status", 2));
  EXPECT_EQ(statuses().back(), (ordered_json{{"state", "live"},
                                             {"symbol", "AAPL"},
                                             {"code", nullptr},
                                             {"text", "AAPL"},
                                             {"depth_state", "live"},
                                             {"depth_code", nullptr},
                                             {"trades_state", "live"},
                                             {"trades_code", nullptr}}));
  stop_and_join();
}

// Rows after a code for the whole connection, past those in flight: the page never hears of
// the code, neither while the window runs nor after it.
TEST_F(DepthRelayHealth, RowsThatFollowACodeLeaveThePageUntold) {
  {
    auto symbol = run(state->symbol.lock());
    *symbol = "AAPL";
  }
  start_with_health();
  send(*depth_tx, bid(0, 10.00));
  ASSERT_TRUE(frame_with_count(1));
  health->link_code(Stream::Depth, 2103);
  health->link_code(Stream::Trades, 2103);
  advance(kRowsInFlight + 1ms);
  health->row(Stream::Depth);
  health->row(Stream::Trades);
  advance(kDataVerdictWindow);
  // A frame the relay builds after the window shows that its beats have passed it.
  send(*depth_tx, bid(0, 10.01));
  ASSERT_TRUE(frame_with_count(2));
  pause(3 * gui::kFramePeriod);
  EXPECT_TRUE(statuses().empty()) << statuses().front().dump();
  EXPECT_EQ(health->current(Stream::Depth).state, FeedState::Live);
  EXPECT_EQ(health->current(Stream::Trades).state, FeedState::Live);
  stop_and_join();
}

// A count-down changes no state: the relay sends each new second, and the live state when the
// time has come, from the health's clock.
TEST_F(DepthRelayHealth, CountsDownAWaitingStream) {
  {
    auto symbol = run(state->symbol.lock());
    *symbol = "AAPL";
  }
  health->waiting(Stream::Trades, now() + 3s);
  start_with_health();
  ASSERT_TRUE(shell->wait_for_count("feed-status", 1));
  EXPECT_EQ(statuses().at(0)["text"], "AAPL: trades resume in 3 s");
  EXPECT_EQ(statuses().at(0)["trades_state"], "waiting");
  EXPECT_EQ(statuses().at(0)["depth_state"], "live");
  pause(3 * gui::kFramePeriod);
  EXPECT_EQ(statuses().size(), 1u) << "the same second is not sent again";
  advance(1s);
  ASSERT_TRUE(shell->wait_for_count("feed-status", 2));
  EXPECT_EQ(statuses().at(1)["text"], "AAPL: trades resume in 2 s");
  advance(2s);
  ASSERT_TRUE(shell->wait_for_count("feed-status", 3));
  EXPECT_EQ(statuses().at(2)["text"], "AAPL");
  EXPECT_EQ(statuses().at(2)["trades_state"], "live");
  stop_and_join();
}

// Trades the client could not ask for dim the tape with its words; the book goes on.
TEST_F(DepthRelayHealth, TradesTheClientCouldNotAskForDimOnlyTheTape) {
  {
    auto symbol = run(state->symbol.lock());
    *symbol = "AAPL";
  }
  start_with_health();
  send(*depth_tx, bid(0, 10.00));
  ASSERT_TRUE(frame_with_count(1));
  health->failed(Stream::Trades,
                 "server version 130 does not support tick-by-tick data (needs 137)");
  ASSERT_TRUE(shell->wait_for_count("feed-status", 1));
  const ordered_json status = statuses().at(0);
  EXPECT_EQ(status["depth_state"], "live");
  EXPECT_EQ(status["trades_state"], "lost");
  const std::string text = status["text"];
  EXPECT_EQ(text.rfind("AAPL: trades failed: server version 130 does not support tick-by-tick "
                       "data (needs 137) since ",
                       0),
            0u)
      << text;
  send(*depth_tx, bid(0, 10.01));
  ASSERT_TRUE(frame_with_count(2));
  EXPECT_TRUE(shell->events("connection-status").empty());
  stop_and_join();
}

// The page's refusal of what the relay says about the connection is logged like that of a frame.
TEST_F(DepthRelayHealth, RefusedStatusEventsAreLogged) {
  for (const char* event : {"feed-status", "connection-status"}) {
    SCOPED_TRACE(event);
    shell = std::make_shared<FakeShell>();
    shell->refuse(event);
    LogCapture capture{std::string(log::kGui)};
    auto [tx, rx] = rt::channel<DepthUpdate>(ibkr::kChannelCapacity);
    auto [stop, stop_rx] = rt::watch(false);
    health = std::make_shared<FeedHealth>("AAPL");
    relay =
        rt::spawn(executor, gui::ibkr_background(shell, state, std::move(rx), stop_rx, 0, health));
    health->failed(Stream::Trades, "server version 130 does not support tick-by-tick data");
    ASSERT_TRUE(shell->wait_for_count("feed-status", 1));
    { auto gone = std::move(tx); }  // the stream ends: connection-status false, then why
    run(relay.join());
    ASSERT_GE(shell->count(event), 1u);
    std::vector<std::string> errors;
    for (const LogLine& line : capture.lines()) {
      if (line.level == spdlog::level::err) errors.push_back(line.message);
    }
    EXPECT_EQ(errors, std::vector<std::string>{"The page refused the depth relay's \"" +
                                               std::string(event) +
                                               "\" event: emit refused; later refusals are not "
                                               "logged"});
  }
}

TEST_F(DepthRelayHealth, TheEndSaysWhyAfterTheDisconnection) {
  {
    auto symbol = run(state->symbol.lock());
    *symbol = "AAPL";
  }
  start_with_health();
  health->ended("the gateway stopped answering");
  depth_tx.reset();
  run(relay.join());
  const auto all = shell->events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.at(all.size() - 2).name, "connection-status");
  EXPECT_EQ(all.back().name, "feed-status");
  EXPECT_EQ(all.back().payload["state"], "ended");
  const std::string text = all.back().payload["text"];
  EXPECT_EQ(text.rfind("Disconnected: the gateway stopped answering since ", 0), 0u) << text;
}

}  // namespace
}  // namespace quire::test
