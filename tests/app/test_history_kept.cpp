// The history kept from one connection to the next and from one symbol to the next, with the
// time the data was not live dated from when it stopped; the recording task's failure report,
// the page's refusals, and the trades' largest print in the column's JSON.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "depth_relay_fixture.hpp"
#include "gateway_sim.hpp"
#include "log_capture.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_commands.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_json.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/gui/relays.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<std::string> errors_of(LogCapture& capture) {
  std::vector<std::string> out;
  for (const LogLine& line : capture.lines()) {
    if (line.level == spdlog::level::err) out.push_back(line.message);
  }
  return out;
}

// One letter a column: B live with a book, L live without, g not live.
std::string pattern_of(const json& columns) {
  std::string out;
  for (const json& c : columns) {
    out += !c["live"].get<bool>() ? 'g' : c["bids"].empty() ? 'L' : 'B';
  }
  return out;
}

class HistoryKept : public CommandTest {
 protected:
  void use(uint16_t port, bool reconnect = false) {
    Args args = loopback_args();
    args.port = port;
    args.reconnect = reconnect;
    register_commands(gui::make_app_state(args, 200ms));
    recording = rt::spawn(executor, gui::history_background(shell, state));
  }
  void TearDown() override {
    if (state) run(gui::commands::disconnect(shell, state));
    recording.cancel();
    run(recording.join());
  }

  json snapshot(int64_t column_ms) {
    shell::Reply reply = call("open_history", {{"span_seconds", 600}, {"column_ms", column_ms}});
    EXPECT_TRUE(reply.ok()) << reply.error();
    if (!reply.ok()) return json::object();
    return json::parse(shell::reply_text(*reply));
  }
  // At least `n` more frames than now.
  bool more_frames(std::size_t n) {
    return shell->wait_for_count("depth-update", shell->count("depth-update") + n, 60s);
  }
  bool status_count(bool connected, std::size_t n) {
    return shell->wait_until(
        [connected, n](const std::vector<RecordedEvent>& all) {
          std::size_t seen = 0;
          for (const auto& e : all) {
            if (e.name == "connection-status" && e.payload["connected"] == connected) ++seen;
          }
          return seen >= n;
        },
        60s);
  }

  rt::TaskHandle recording;
};

// A gateway that restarts: the connection ends, attempts fail while it refuses connections, a
// later one succeeds. One history throughout, with the time between as a gap.
TEST_F(HistoryKept, AReconnectAndFailedAttemptsKeepTheHistoryWithAGapBetween) {
  GatewaySim sim({"--event", "4:restart:3", "--events-once"});
  ASSERT_NE(sim.port(), 0);
  use(sim.port(), true);
  LogCapture capture{std::string(log::kGui)};
  Status connected = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_TRUE(connected.ok()) << connected.error();
  ASSERT_TRUE(more_frames(10));
  const json before = snapshot(500);
  ASSERT_FALSE(before["columns"].empty());

  ASSERT_TRUE(status_count(false, 1));
  ASSERT_TRUE(status_count(true, 2)) << "reconnected";
  ASSERT_TRUE(more_frames(20));
  bool failed_attempt = false;
  for (const LogLine& line : capture.lines()) {
    failed_attempt =
        failed_attempt || line.message.rfind("Reconnect attempt 1 to AAPL failed", 0) == 0;
  }
  EXPECT_TRUE(failed_attempt) << "the gateway refused the first attempt";

  const json after = snapshot(500);
  EXPECT_EQ(after["symbol"], "AAPL");
  EXPECT_EQ(after["epoch"], before["epoch"]) << "the same history";
  ASSERT_FALSE(after["columns"].empty());
  EXPECT_EQ(after["columns"].front()["t"], before["columns"].front()["t"]);
  const std::string pattern = pattern_of(after["columns"]);
  // From the first whole column: the book, then the gateway's restart (at least its 3 s of
  // refusals, each column of which rests nothing), then the book again.
  const std::size_t booked = pattern.find('B');
  ASSERT_NE(booked, std::string::npos) << pattern;
  const std::size_t gap = pattern.find('g', booked);
  ASSERT_NE(gap, std::string::npos) << pattern;
  const std::size_t back = pattern.find('B', gap);
  ASSERT_NE(back, std::string::npos) << pattern;
  EXPECT_GE(back - gap, 6u) << pattern;
  EXPECT_EQ(pattern.find_first_not_of('B', back), std::string::npos) << pattern;
  std::size_t resting = 0;
  for (std::size_t k = gap + 1; k + 1 < back; ++k) {
    resting += after["columns"][k]["bids"].size();
  }
  EXPECT_EQ(resting, 0u) << "nothing rests while the data is away";
}

TEST_F(HistoryKept, AFailedAttemptKeepsTheHistory) {
  std::optional<GatewaySim> sim(std::in_place);
  ASSERT_NE(sim->port(), 0);
  use(sim->port());
  Status connected = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_TRUE(connected.ok()) << connected.error();
  ASSERT_TRUE(more_frames(10));
  sim.reset();  // the gateway is gone
  ASSERT_TRUE(status_count(false, 1));
  const int64_t down = gui::unix_ms_now();
  Status again = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_FALSE(again.ok());
  // Two whole columns past the end, whatever the attempt took.
  while (gui::unix_ms_now() < down + 1000) pause(50ms);

  const json after = snapshot(500);
  EXPECT_EQ(after["symbol"], "AAPL");
  const std::string pattern = pattern_of(after["columns"]);
  const std::size_t booked = pattern.find('B');
  ASSERT_NE(booked, std::string::npos) << pattern;
  EXPECT_EQ(pattern.back(), 'g') << pattern;
}

TEST_F(HistoryKept, ASymbolWatchedAgainShowsItsEarlierMinutes) {
  GatewaySim sim;
  ASSERT_NE(sim.port(), 0);
  use(sim.port());
  Status aapl = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_TRUE(aapl.ok()) << aapl.error();
  ASSERT_TRUE(more_frames(10));
  const json first = snapshot(500);
  const int64_t left = gui::unix_ms_now();
  Status msft = run(gui::connect_inner(shell, state, "MSFT"));
  ASSERT_TRUE(msft.ok()) << msft.error();
  ASSERT_TRUE(more_frames(20));
  const json away = snapshot(500);
  EXPECT_EQ(away["symbol"], "MSFT");
  EXPECT_NE(away["epoch"], first["epoch"]);
  const int64_t back = gui::unix_ms_now();
  Status again = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(more_frames(10));

  const json columns = snapshot(500)["columns"];
  ASSERT_FALSE(columns.empty());
  EXPECT_EQ(columns.front()["t"], first["columns"].front()["t"]);
  std::size_t before_away = 0;
  std::size_t while_away = 0;
  for (const json& c : columns) {
    const int64_t t = c["t"];
    if (t <= left && !c["bids"].empty()) ++before_away;
    if (t - 500 >= left && t <= back) {
      ++while_away;
      EXPECT_FALSE(c["live"].get<bool>()) << t - left;
      EXPECT_TRUE(c["bids"].empty()) << "none of MSFT's book";
    }
  }
  EXPECT_GT(before_away, 0u);
  EXPECT_GT(while_away, 0u);
  EXPECT_EQ(columns.back()["live"], true);
  EXPECT_FALSE(columns.back()["bids"].empty());
}

// Driven through the depth relay with a health whose clock the test moves.
class HistoryGaps : public DepthRelay {
 protected:
  HistoryGaps() {
    run(gui::watch_history(state, "AAPL"));
    auto symbol = run(state->symbol.lock());
    *symbol = "AAPL";
  }
  void start_with(std::shared_ptr<FeedHealth> health) {
    relay = rt::spawn(executor, gui::ibkr_background(shell, state, std::move(*depth_rx), *shutdown,
                                                     0, std::move(health)));
  }
  void TearDown() override { stop_and_join(); }
  // When the last row went out, and when a frame was seen to hold it: the relay took it between
  // the two, however late a loaded machine shows the frame.
  struct LastRow {
    int64_t sent_ms = 0;
    int64_t framed_ms = 0;
  };
  // A row every 50 ms for a second.
  LastRow rows_for_a_second() {
    LastRow last;
    for (int i = 0; i < 20; ++i) {
      last.sent_ms = gui::unix_ms_now();
      send(*depth_tx, bid(0, 10.00, 100 + i));
      pause(50ms);
    }
    EXPECT_TRUE(frame_with_count(20));
    last.framed_ms = gui::unix_ms_now();
    return last;
  }
  // The end of the first column not live after a live one with a book.
  std::optional<int64_t> first_gap_end() {
    Result<gui::HistorySnapshot> snapshot = run(gui::commands::open_history(state, 60, 100));
    EXPECT_TRUE(snapshot.ok());
    if (!snapshot.ok()) return std::nullopt;
    bool booked = false;
    for (const history::Column& c : snapshot->columns) {
      if (c.live && !c.bids.empty()) booked = true;
      if (booked && !c.live) return c.t;
    }
    return std::nullopt;
  }
};

// A code counts once its window passed with no row; the gap begins at the code, not then.
TEST_F(HistoryGaps, AGapBeginsAtTheGatewaysCode) {
  auto ahead = std::make_shared<std::atomic<int64_t>>(0);
  auto health = std::make_shared<FeedHealth>("AAPL", [ahead] {
    return std::chrono::system_clock::now() + std::chrono::milliseconds(ahead->load());
  });
  start_with(health);
  (void)rows_for_a_second();
  const int64_t code_ms = gui::unix_ms_now();
  health->link_code(Stream::Depth, 1100);
  pause(600ms);  // the rows stopped with the link
  ahead->store(kDataVerdictWindow.count());
  ASSERT_TRUE(shell->wait_until([](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all) {
      if (e.name == "feed-status" && e.payload["depth_state"] == "interrupted") return true;
    }
    return false;
  }));
  const std::optional<int64_t> gap_end = first_gap_end();
  ASSERT_TRUE(gap_end);
  EXPECT_GT(*gap_end, code_ms);
  EXPECT_LE(*gap_end - 100, code_ms + 50)
      << "the gap began " << *gap_end - 100 - code_ms << " ms after the code";
}

// A stream that ends after a silence: the gap begins at its last row, not at its end.
TEST_F(HistoryGaps, AGapBeginsAtTheLastRowBeforeTheStreamEnded) {
  start_with(nullptr);
  const LastRow last_row = rows_for_a_second();
  pause(700ms);
  depth_tx.reset();
  ASSERT_TRUE(shell->wait_for_count("connection-status", 1));
  const std::optional<int64_t> gap_end = first_gap_end();
  ASSERT_TRUE(gap_end);
  // The gap's first column holds the last row's time: after it went out, and no later than the
  // frame that showed it (a gap dated from the stream's end would start 700 ms after that).
  EXPECT_GT(*gap_end, last_row.sent_ms);
  EXPECT_LE(*gap_end - 100, last_row.framed_ms + 50)
      << "the gap began " << *gap_end - 100 - last_row.framed_ms << " ms after the last row";
}

TEST_F(HistoryGaps, TheRecordingTaskThatFailsSaysSo) {
  LogCapture capture{std::string(log::kGui)};
  shell->throw_on_emit(gui::kEventHistoryColumn);
  gui::start_recording(shell, executor, state);
  start_with(nullptr);
  ASSERT_TRUE(run(gui::commands::open_history(state, 60, 100)).ok());
  (void)rows_for_a_second();  // each column shows something new
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<std::string> errors;
  while (errors.empty() && std::chrono::steady_clock::now() < deadline) {
    pause(50ms);
    errors = errors_of(capture);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Recording the history failed: the shell broke on history-column");
}

TEST_F(HistoryGaps, ARefusedColumnIsLoggedOnce) {
  LogCapture capture{std::string(log::kGui)};
  shell->fail_emit(true);
  rt::TaskHandle recording = rt::spawn(executor, gui::history_background(shell, state));
  start_with(nullptr);
  ASSERT_TRUE(run(gui::commands::open_history(state, 60, 100)).ok());
  // A new size every beat: every column shows something new, so each is sent (and refused).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int64_t i = 0;
       shell->count(gui::kEventHistoryColumn) < 4 && std::chrono::steady_clock::now() < deadline;
       ++i) {
    send(*depth_tx, bid(0, 10.00, 100 + i));
    pause(50ms);
  }
  ASSERT_GE(shell->count(gui::kEventHistoryColumn), 4u);
  recording.cancel();
  run(recording.join());
  std::vector<std::string> refusals;
  for (const std::string& e : errors_of(capture)) {
    if (e.find("history-column") != std::string::npos) refusals.push_back(e);
  }
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          "The page refused the history task's \"history-column\" event: emit "
                          "refused; later refusals are not logged"}));
}

TEST(HistoryJson, EachTradeCarriesItsLargestPrintAndTheKeysKeepTheirOrder) {
  history::Column column;
  column.epoch = 7;
  column.t = 1'767'139'201'000;
  column.bid = 10.00;
  column.bids = {{price_key(10.00), 300}};
  column.trades = {{1'767'139'200'100, price_key(10.01), 300, history::Aggressor::Buy, 200},
                   {1'767'139'200'500, price_key(10.00), 5000, history::Aggressor::Sell, 5000}};
  column.delta = -4700;
  column.big_print = 1000;
  const nlohmann::ordered_json out = gui::to_json(column);
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"epoch", "t", "live", "bid", "ask", "bids", "asks",
                                            "trades", "delta", "big_print"}));
  EXPECT_EQ(out["trades"].dump(),
            "[[1767139200100,10.01,300,1,200],[1767139200500,10.0,5000,-1,5000]]");
}

}  // namespace
}  // namespace quire::test
