// The history on disk against the gateway simulator: what one run records reaches the store
// every second, the last second of a symbol left for another included, and the next run
// (a new application state on the same file, as after a restart) shows it before its own
// connect, with a gap between.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "gateway_sim.hpp"
#include "log_capture.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_storing.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/history_store.hpp"
#include "temp_dir.hpp"

namespace quire::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

class HistoryStoreRun : public CommandTest {
 protected:
  // A run of the application on the store at `file`: its state, its store and both tasks.
  void start_run(const Args& args, const std::filesystem::path& file) {
    register_commands(gui::make_app_state(args));
    history::StoreResult<history::Store> store = history::Store::open(file);
    ASSERT_TRUE(store.ok()) << store.error();
    state->history_store = std::make_shared<history::StoreWriter>(std::move(store).value(), 5);
    recording = rt::spawn(executor, gui::history_background(shell, state));
    storing = rt::spawn(executor, gui::store_background(state));
  }

  // The simulator, started with `sim_args`, and the first run on a store of the test's own.
  void start_first_run(std::vector<std::string> sim_args = {}) {
    sim.emplace(std::move(sim_args));
    ASSERT_NE(sim->port(), 0);
    args = loopback_args();
    args.port = sim->port();
    start_run(args, file);
  }

  void end_run() {
    run(gui::disconnect_inner(state));
    for (auto* task : {&recording, &storing}) {
      task->cancel();
      run(task->join());
    }
    state->history_store->wait_written();
  }

  // The shares `symbol` traded in the last hour by its history in memory: read through a
  // column, which leaves what waits for the store where it is.
  int64_t recorded_volume(const std::string& symbol) {
    auto desk = run(state->history.lock());
    const history::Recorder* recorder = desk->histories.find(symbol);
    if (recorder == nullptr) return 0;
    const int64_t now = gui::unix_ms_now();
    int64_t volume = 0;
    for (const history::Column& c : recorder->columns(now + 1, history::kLongestSpanMs, 1, now)) {
      for (const history::Column::Trade& t : c.trades) volume += t.size;
    }
    return volume;
  }

  // The same as the store holds it.
  static int64_t stored_volume(const std::filesystem::path& file, const std::string& symbol) {
    history::StoreResult<history::Store> store = history::Store::open(file);
    if (!store) return 0;
    const int64_t now = gui::unix_ms_now();
    history::StoreResult<history::Records> read =
        store->read(symbol, now - history::kLongestSpanMs, now + 1);
    int64_t volume = 0;
    if (read) {
      for (const history::PrintRecord& p : read->prints) volume += p.size;
    }
    return volume;
  }

  TempDir dir;
  const std::filesystem::path file = dir.path() / "history.sqlite3";
  std::optional<GatewaySim> sim;
  Args args;
  rt::TaskHandle recording;
  rt::TaskHandle storing;
};

// Waits up to a minute for `done`, far past the few seconds it takes.
template <class Done>
bool within_a_minute(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pause(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(HistoryStoreRun, ARestartShowsTheStoredSecondsBeforeItsConnect) {
  ASSERT_NO_FATAL_FAILURE(start_first_run());
  ASSERT_TRUE(run(gui::connect_inner(shell, state, "AAPL")).ok());
  ASSERT_TRUE(shell->wait_for_count("depth-update", 30, seconds(60)));
  ASSERT_TRUE(shell->wait_for_count("trade-update", 3, seconds(60)));
  ASSERT_TRUE(within_a_minute([&] { return stored_volume(file, "AAPL") > 0; }));
  end_run();
  const int64_t first_run_ended = gui::unix_ms_now();

  // Another run, as after a restart: a new state, the same file.
  pause(std::chrono::milliseconds(1500));
  start_run(args, file);
  const int64_t second_connect = gui::unix_ms_now();
  ASSERT_TRUE(run(gui::connect_inner(shell, state, "AAPL")).ok());
  // The restore runs beside the connect; the view sees it once it landed.
  json columns;
  std::size_t restored = 0;
  bool gap = false;
  const bool landed = within_a_minute([&] {
    shell::Reply reply = call("open_history", {{"span_seconds", 60}, {"column_ms", 500}});
    if (!reply.ok()) return false;
    columns = json::parse(shell::reply_text(reply.value()))["columns"];
    restored = 0;
    gap = false;
    for (const json& c : columns) {
      const int64_t t = c["t"].get<int64_t>();
      if (t <= first_run_ended - 500 && !c["bids"].empty() && c["live"].get<bool>()) ++restored;
      // Whole columns between the runs.
      if (t - 500 >= first_run_ended && t <= second_connect && !c["live"].get<bool>()) gap = true;
    }
    return restored >= 3;
  });
  EXPECT_TRUE(landed);
  EXPECT_GE(restored, 3u) << columns.dump();
  EXPECT_TRUE(gap) << columns.dump();
  end_run();
}

// Left at any moment, AAPL's prints since the last second's batch still reach the store,
// although AAPL is no longer the symbol watched (50 prints a second: a batch that did not go
// would lack some).
TEST_F(HistoryStoreRun, TheLastSecondOfASymbolLeftIsStoredToo) {
  ASSERT_NO_FATAL_FAILURE(start_first_run({"--trade-rate", "50"}));
  ASSERT_TRUE(run(gui::connect_inner(shell, state, "AAPL")).ok());
  ASSERT_TRUE(shell->wait_for_count("trade-update", 60, seconds(60)));
  ASSERT_TRUE(run(gui::connect_inner(shell, state, "MSFT")).ok());
  const int64_t recorded = recorded_volume("AAPL");
  ASSERT_GT(recorded, 0);
  EXPECT_TRUE(within_a_minute([&] { return stored_volume(file, "AAPL") == recorded; }))
      << "stored " << stored_volume(file, "AAPL") << " of " << recorded << " shares";
  end_run();
}

// At exit the second since the last batch is written too, and the writer given time for it.
TEST_F(HistoryStoreRun, ExitStoresWhatTheLastSecondRecorded) {
  ASSERT_NO_FATAL_FAILURE(start_first_run({"--trade-rate", "50"}));
  ASSERT_TRUE(run(gui::connect_inner(shell, state, "AAPL")).ok());
  ASSERT_TRUE(shell->wait_for_count("trade-update", 60, seconds(60)));
  // The window closes: nothing more is recorded, and no beat of the storing task comes.
  run(gui::disconnect_inner(state));
  storing.cancel();
  run(storing.join());
  gui::finish_storing(executor, state);
  const int64_t recorded = recorded_volume("AAPL");
  ASSERT_GT(recorded, 0);
  EXPECT_EQ(stored_volume(file, "AAPL"), recorded);
  recording.cancel();
  run(recording.join());
}

// A restore says so only when it took something. On a weekend the store's last records are
// days old: its read of the last hour holds only the quote and health then in force, which
// the history takes nothing of, and each reconnect attempt restores again.
TEST_F(HistoryStoreRun, ARestoreIsLoggedOnlyWhenItTookSomething) {
  struct Case {
    const char* name;
    int64_t ago_ms;  // how long before now the stored records end
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"days old", 3 * 24 * 3600 * 1000LL, {}},
      {"minutes old",
       5 * 60 * 1000LL,
       {"History of AAPL restored from the store: 1 runs, 2 prints"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const std::filesystem::path at = here.path() / "history.sqlite3";
    const int64_t end = gui::unix_ms_now() - c.ago_ms;
    {
      history::StoreResult<history::Store> store = history::Store::open(at);
      ASSERT_TRUE(store.ok()) << store.error();
      history::Records records;
      records.runs.push_back({quire::Side::Bid, 1000, 300, end - 120'000, end});
      records.prints.push_back({end - 90'000, 1001, 100, history::Aggressor::Buy});
      records.prints.push_back({end - 60'000, 1000, 200, history::Aggressor::Sell});
      records.quotes.push_back({end - 120'000, 1000, 1001});
      records.health.push_back({end - 120'000, true});
      ASSERT_TRUE(store->write("AAPL", records).ok());
    }
    register_commands(gui::make_app_state(loopback_args()));
    history::StoreResult<history::Store> store = history::Store::open(at);
    ASSERT_TRUE(store.ok()) << store.error();
    state->history_store = std::make_shared<history::StoreWriter>(std::move(store).value(), 5);
    {
      auto desk = run(state->history.lock());
      desk->histories.watch("AAPL", gui::unix_ms_now());
    }
    LogCapture capture{std::string(log::kHistory)};
    // A second attempt finds the hour restored already.
    for (int attempt = 0; attempt < 2; ++attempt) run(gui::restore_history(state, "AAPL"));
    std::vector<std::string> restored;
    for (const std::string& m : capture.messages()) {
      if (m.find("restored from the store") != std::string::npos) restored.push_back(m);
    }
    EXPECT_EQ(restored, c.logged);
    state->history_store->wait_written();
  }
}

}  // namespace
}  // namespace quire::test
