// The connect and stop routines, the connection commands and the auto-connect against the
// gateway simulator on the loopback host.

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_sim.hpp"
#include "log_capture.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/gui.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace commands = gui::commands;

class Connect : public EngineTest {
 protected:
  // A fresh state aimed at `port` on the loopback host.
  std::shared_ptr<gui::AppState> state_for(uint16_t port, int32_t rows = 10,
                                           std::size_t depth = 7) {
    Args a = loopback_args();
    a.port = port;
    a.ibkr_rows = rows;
    a.depth = depth;
    return gui::make_app_state(a);
  }
  // Calls the routine beneath the connect command, so the symbol is used as given and the state's
  // depth stays as it was. Tests of the clean-up of the input go through the command instead.
  Status connect(std::shared_ptr<gui::AppState> s, std::string symbol) {
    return run(gui::connect_inner(shell, std::move(s), std::move(symbol)));
  }
  // Ends the relays without announcing anything. The disconnect command is the one that also sends
  // the status and resets the title.
  void stop(std::shared_ptr<gui::AppState> s) { run(gui::disconnect_inner(std::move(s))); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : shell->events()) out.push_back(e.name);
    return out;
  }
  // Requested row counts, in request order, from the simulator's request log.
  std::vector<int> requested_rows(GatewaySim& sim) {
    std::vector<int> out;
    for (auto& l : sim.lines()) {
      auto at = l.find('{');
      if (at == std::string::npos) continue;
      auto j = ordered_json::parse(l.substr(at), nullptr, false);
      if (j.is_object() && j.value("type", "") == "reqMktDepth") out.push_back(j["num_rows"]);
    }
    return out;
  }
  // Gateway sessions the simulator accepted.
  static std::size_t sessions(GatewaySim& sim) {
    std::size_t n = 0;
    for (auto& l : sim.lines()) n += l.find(": accepted from ") != std::string::npos;
    return n;
  }
  // The request reaches the simulator from the feed task, after connect_inner returned.
  bool wait_for_requests(GatewaySim& sim, std::size_t n) {
    for (int i = 0; i < 2000 && requested_rows(sim).size() < n; ++i) pause(10ms);
    return requested_rows(sim).size() == n;
  }
};

TEST_F(Connect, LiveConnectionAnnouncesItselfAndStreams) {
  GatewaySim sim;
  ASSERT_NE(sim.port(), 0);
  auto s = state_for(sim.port());
  Status st = connect(s, "AAPL");
  ASSERT_TRUE(st.ok()) << st.error();

  // Connecting returns before any market data has to be there, so the streams are awaited before
  // the events are copied.
  ASSERT_TRUE(shell->wait_for_count("depth-update", 2));
  ASSERT_TRUE(shell->wait_for_count("trade-update", 1));
  const auto events = shell->events();
  ASSERT_GE(events.size(), 2u);
  // The company and the status must come ahead of the first row of data, which is why fixed
  // positions are checked and not just presence.
  EXPECT_EQ(events[0].name, "company-info");
  EXPECT_EQ(events[1].name, "connection-status");
  EXPECT_EQ(events[1].text, R"({"connected":true,"symbol":"AAPL","ibkr_rows":10})");
  std::vector<std::string> keys;
  for (auto it = events[0].payload.begin(); it != events[0].payload.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"long_name", "industry", "category"}));
  EXPECT_EQ(shell->titles(), std::vector<std::string>{"AAPL Quire"});

  const auto state = run(commands::get_state(s));
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.symbol, "AAPL");
  ASSERT_TRUE(state.company_info.has_value());
  EXPECT_EQ(to_json(*state.company_info), events[0].payload);
  // The gateway is asked for 10 rows, but a frame shows no more than the display depth of 7.
  for (const auto& f : frames()) {
    EXPECT_LE(f["bids"].size(), 7u);
    EXPECT_LE(f["asks"].size(), 7u);
  }
  stop(s);
  EXPECT_FALSE(run(commands::get_state(s)).connected);
  EXPECT_FALSE(run(s->stop_tx.lock())->has_value());
  EXPECT_FALSE(run(s->depth_task.lock())->has_value());
  EXPECT_FALSE(run(s->trade_task.lock())->has_value());
  // Nothing from the relays after the stop routine returned.
  const std::size_t after_stop = shell->events().size();
  // An absence can only be tested by waiting: a relay that had outlived the stop would have time
  // to emit here.
  pause(300ms);
  EXPECT_EQ(shell->events().size(), after_stop);
}

TEST_F(Connect, ReconnectWhileLiveStartsAfresh) {
  // AAPL's trades are asked again at once: the gateway's 15 s rule is not what this is about.
  GatewaySim sim({"--log-requests", "--tick-by-tick-interval", "0"});
  auto s = state_for(sim.port());
  ASSERT_TRUE(connect(s, "AAPL").ok());
  ASSERT_TRUE(shell->wait_for_count("depth-update", 3));
  const uint64_t old_count = run(s->book.lock())->update_count;
  ASSERT_GT(old_count, 0u);

  ASSERT_TRUE(connect(s, "AAPL").ok());
  {
    auto book = run(s->book.lock());
    EXPECT_EQ(book->symbol, "AAPL");
  }
  std::vector<std::string> statuses;
  for (auto& e : shell->events("connection-status")) statuses.push_back(e.text);
  EXPECT_EQ(statuses,
            std::vector<std::string>(2, R"({"connected":true,"symbol":"AAPL","ibkr_rows":10})"));
  EXPECT_EQ(shell->count("company-info"), 2u);
  EXPECT_TRUE(wait_for_requests(sim, 2));

  ASSERT_TRUE(connect(s, "MSFT").ok());
  EXPECT_EQ(run(s->book.lock())->symbol, "MSFT");
  EXPECT_EQ(shell->titles().back(), "MSFT Quire");
  stop(s);
}

// Every connect builds the book with the row model of the command line: the first one, one
// to another symbol and one to the same symbol again. A shifting gateway read with the
// shifting model never names a row past the end of a side.
TEST_F(Connect, EveryConnectReadsRowsAsTheCommandLineSays) {
  // Symbols come back within seconds: the gateway's 15 s rule for trades is left out.
  GatewaySim sim({"--shift", "--tick-by-tick-interval", "0"});
  for (RowModel model : {RowModel::Key, RowModel::Shift}) {
    SCOPED_TRACE(row_model_name(model));
    Args a = loopback_args();
    a.port = sim.port();
    a.depth_rows = model;
    auto s = gui::make_app_state(a);
    for (const char* symbol : {"AAPL", "MSFT", "MSFT"}) {
      const std::size_t frames = shell->count("depth-update");
      ASSERT_TRUE(connect(s, symbol).ok());
      ASSERT_TRUE(shell->wait_for_count("depth-update", frames + 3));
      auto book = run(s->book.lock());
      EXPECT_EQ(book->symbol, symbol);
      EXPECT_EQ(book->row_model, model);
      EXPECT_EQ(book->past_end_updates + book->past_end_deletes, 0u);
    }
    stop(s);
  }
}

TEST_F(Connect, RowCountIsTheLargerOfDepthAndConfiguredRows) {
  struct Case {
    std::size_t depth;
    int32_t rows;
    int want;
  };
  // Depth 25 over 10 configured rows asks for 25, depth 5 still asks for 10, and equal values stay
  // at 10.
  for (const Case c : {Case{25, 10, 25}, Case{5, 10, 10}, Case{10, 10, 10}}) {
    SCOPED_TRACE(c.depth);
    // A new simulator for each case keeps its log to a single request, so the whole list can be
    // compared.
    GatewaySim sim({"--log-requests"});
    shell->clear();
    auto s = state_for(sim.port(), c.rows, c.depth);
    ASSERT_TRUE(connect(s, "MSFT").ok());
    EXPECT_EQ(shell->events("connection-status").at(0).payload["ibkr_rows"], c.want);
    EXPECT_EQ(run(commands::get_state(s)).ibkr_rows, c.want);
    ASSERT_TRUE(sim.wait_for_line("reqMktDepth"));
    EXPECT_EQ(requested_rows(sim), std::vector<int>{c.want});
    stop(s);
  }
}

TEST_F(Connect, UnreachableGatewayLeavesTheNewSymbolIdle) {
  // Nothing listens at all.
  auto never = state_for(closed_loopback_port());
  Status st = connect(never, "MSFT");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("IBKR connect failed: ", 0), 0u) << st.error();
  auto state = run(commands::get_state(never));
  EXPECT_FALSE(state.connected);
  EXPECT_EQ(state.symbol, "MSFT");
  EXPECT_EQ(state.company_info, std::nullopt);
  EXPECT_TRUE(shell->events().empty());

  // The gateway goes away under a live connection; switching symbols then fails, and what
  // ran before is stopped all the same.
  std::optional<GatewaySim> sim(std::in_place);
  // The state keeps this port number after the simulator is gone, so the second connect runs into
  // a closed port.
  auto s = state_for(sim->port());
  ASSERT_TRUE(connect(s, "AAPL").ok());
  ASSERT_TRUE(shell->wait_for_count("depth-update", 1));
  sim.reset();
  st = connect(s, "MSFT");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("IBKR connect failed: ", 0), 0u) << st.error();
  state = run(commands::get_state(s));
  EXPECT_FALSE(state.connected);
  EXPECT_EQ(state.symbol, "MSFT");
  EXPECT_EQ(state.company_info, std::nullopt);
  EXPECT_EQ(state.ibkr_rows, 10);
  EXPECT_FALSE(run(s->stop_tx.lock())->has_value());
  EXPECT_FALSE(run(s->depth_task.lock())->has_value());
  EXPECT_FALSE(run(s->trade_task.lock())->has_value());
  // The book was replaced before the attempt failed: no rows of AAPL may remain under the name
  // MSFT.
  EXPECT_EQ(run(s->book.lock())->update_count, 0u);
  EXPECT_EQ(run(s->book.lock())->symbol, "MSFT");
}

TEST_F(Connect, UnknownSymbolConnectsWithoutCompany) {
  GatewaySim sim;
  auto s = state_for(sim.port());
  ASSERT_TRUE(connect(s, "ZZZZ").ok());
  EXPECT_EQ(shell->count("company-info"), 0u);
  ASSERT_GE(shell->events().size(), 1u);
  // With no company found there is no company event, so the status moves up to the first position.
  EXPECT_EQ(shell->events()[0].text, R"({"connected":true,"symbol":"ZZZZ","ibkr_rows":10})");
  EXPECT_EQ(run(commands::get_state(s)).company_info, std::nullopt);
  stop(s);
}

// The test keeps `finished` until the task has ended.
rt::Task<void> connect_counted(shell::AppHandle app, std::shared_ptr<gui::AppState> state,
                               std::string symbol, std::atomic<int>& finished) {
  Status st = co_await commands::connect(std::move(app), std::move(state), std::move(symbol), 7);
  EXPECT_TRUE(st.ok());
  ++finished;
}

TEST_F(Connect, TwoQuickConnectsLeaveOnePairOfRelays) {
  GatewaySim sim({"--log-requests"});
  auto s = state_for(sim.port());
  std::atomic<int> finished{0};
  auto first = rt::spawn(executor, connect_counted(shell, s, "aapl", finished));
  ASSERT_TRUE(sim.wait_for_line("startApi"));  // the first is under way
  auto second = rt::spawn(executor, connect_counted(shell, s, "msft", finished));
  run(first.join());
  run(second.join());
  EXPECT_EQ(finished.load(), 2);

  EXPECT_EQ(run(commands::get_state(s)).symbol, "MSFT");
  std::vector<std::string> statuses;
  for (auto& e : shell->events("connection-status")) statuses.push_back(e.payload["symbol"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"AAPL", "MSFT"}));
  rt::TaskHandle depth_relay = **run(s->depth_task.lock());
  rt::TaskHandle trade_relay = **run(s->trade_task.lock());
  EXPECT_FALSE(depth_relay.done());
  EXPECT_FALSE(trade_relay.done());
  // The first connection's feed noticed its relays were gone and cancelled at the gateway.
  ASSERT_TRUE(sim.wait_for_line("cancelMktDepth"));
  EXPECT_TRUE(wait_for_requests(sim, 2));
  stop(s);
  EXPECT_TRUE(depth_relay.done());
  EXPECT_TRUE(trade_relay.done());
}

TEST_F(Connect, StopRoutineWithNothingRunning) {
  stop(state);
  EXPECT_FALSE(*run(state->connected.lock()));
  EXPECT_TRUE(shell->events().empty());
}

TEST_F(Connect, StopAfterTheDepthStreamEnded) {
  LogCapture log("quire_gui");
  LogCapture client_log{std::string(quire::log::kTws)};
  GatewaySim sim({"--drop-after", "20"});
  auto s = state_for(sim.port());
  ASSERT_TRUE(connect(s, "AAPL").ok());
  ASSERT_TRUE(shell->wait_until([](const std::vector<RecordedEvent>& all) {
    for (auto& e : all) {
      if (e.name == "connection-status" && e.payload["connected"] == false) return true;
    }
    return false;
  }));
  rt::TaskHandle depth_relay = **run(s->depth_task.lock());
  rt::TaskHandle trade_relay = **run(s->trade_task.lock());
  run(depth_relay.join());
  EXPECT_FALSE(*run(s->connected.lock()));
  EXPECT_EQ(shell->events("connection-status").back().text,
            R"({"connected":false,"symbol":"AAPL","ibkr_rows":10})");

  stop(s);
  EXPECT_TRUE(trade_relay.done());
  EXPECT_FALSE(run(s->depth_task.lock())->has_value());
  EXPECT_FALSE(run(s->trade_task.lock())->has_value());
  const auto messages = log.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "IBKR depth stream ended"), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "IBKR background task shutting down"), 0);
  // The client's own line about the dropped socket, under its own target.
  // The gateway's farm notices come first, at INFO.
  auto client_lines = client_log.lines();
  std::erase_if(client_lines, [](const auto& l) { return l.level < spdlog::level::warn; });
  ASSERT_FALSE(client_lines.empty());
  EXPECT_EQ(client_lines[0].level, spdlog::level::warn);
  EXPECT_EQ(client_lines[0].message.rfind("connection to the gateway at 127.0.0.1:", 0), 0u)
      << client_lines[0].message;
}

TEST_F(Connect, MissingMainWindowOnlySkipsTheTitle) {
  GatewaySim sim;
  shell->remove_window("main");
  auto s = state_for(sim.port());
  ASSERT_TRUE(connect(s, "AAPL").ok());
  EXPECT_TRUE(shell->titles().empty());
  // The lack of a window costs the title alone; the connection is still announced.
  EXPECT_EQ(shell->count("connection-status"), 1u);
  stop(s);
}

TEST_F(Connect, SetDepthBeyondTheRowsResubscribes) {
  // Each resubscription asks for AAPL's trades again: the 15 s rule is left out.
  GatewaySim sim({"--log-requests", "--tick-by-tick-interval", "0"});
  auto s = state_for(sim.port());
  ASSERT_TRUE(connect(s, "AAPL").ok());

  // Hold the connect lock so the 17 stored before the reconnect can be seen.
  std::optional held(run(s->connect_lock.lock()));
  auto task = rt::spawn(
      executor, [](shell::AppHandle app, std::shared_ptr<gui::AppState> st) -> rt::Task<void> {
        Status r = co_await commands::set_depth(app, st, 12);
        EXPECT_TRUE(r.ok());
      }(shell, s));
  for (int i = 0; i < 3000 && run(commands::get_state(s)).ibkr_rows != 17; ++i) pause(10ms);
  EXPECT_EQ(run(commands::get_state(s)).ibkr_rows, 17);
  held.reset();
  run(task.join());
  EXPECT_EQ(run(commands::get_state(s)).ibkr_rows, 12);
  ASSERT_TRUE(sim.wait_for_line("\"num_rows\":12"));
  EXPECT_EQ(requested_rows(sim), (std::vector<int>{10, 12}));
  // Depth alone, asked again on the live connection: no new session, the connection goes on.
  EXPECT_EQ(sessions(sim), 1u);
  EXPECT_EQ(shell->events("connection-status").size(), 1u);
  EXPECT_TRUE(run(commands::get_state(s)).connected);

  // After a disconnect, a larger depth connects again to the last symbol.
  run(commands::disconnect(shell, s));
  EXPECT_EQ(shell->events("connection-status").back().text,
            R"({"connected":false,"symbol":"AAPL","ibkr_rows":12})");
  EXPECT_EQ(shell->titles().back(), "Quire");
  ASSERT_TRUE(run(commands::set_depth(shell, s, 15)).ok());
  EXPECT_EQ(shell->events("connection-status").back().text,
            R"({"connected":true,"symbol":"AAPL","ibkr_rows":15})");
  EXPECT_TRUE(run(commands::get_state(s)).connected);
  stop(s);
}

TEST_F(Connect, ConnectCommandNormalisesAndStoresTheDepth) {
  GatewaySim sim;
  auto s = state_for(sim.port());
  ASSERT_TRUE(run(commands::connect(shell, s, " aapl ", 0)).ok());
  const auto st = run(commands::get_state(s));
  EXPECT_EQ(st.symbol, "AAPL");
  EXPECT_EQ(st.depth, 1u);
  EXPECT_TRUE(st.connected);
  stop(s);
}

TEST_F(Connect, SetupLetsTheShellSkipOnlySnapshotsAndTradesOffTheTape) {
  Args a = loopback_args();
  a.port = closed_loopback_port();
  auto slot = std::make_shared<std::shared_ptr<gui::AppState>>();
  ASSERT_TRUE(gui::setup(shell, executor, a, slot).ok());
  // `keep` is how many waiting events of a kind the shell may hold back to. One book frame is
  // enough because each is a complete snapshot, whereas status and company events have no limit
  // and must all arrive.
  struct Case {
    const char* event;
    std::optional<std::size_t> keep;
  } cases[] = {
      {gui::kEventDepthUpdate, 1},
      {gui::kEventTradeUpdate, gui::kTapeRows + 1},
      {gui::kEventConnectionStatus, std::nullopt},
      {gui::kEventCompanyInfo, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shell->backlog_limit(c.event), c.keep) << c.event;
}

// The page learns from an event, which the shell holds until the page has loaded, whether to
// open the history view at start: it asks for nothing but the state.
TEST_F(Connect, SetupTellsThePageToOpenTheHistoryOnlyWhenTheCommandLineAsks) {
  struct Case {
    const char* name;
    bool history;
    std::optional<int64_t> big_print;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"without --history", false, 5000, {}},
      {"with --history", true, std::nullopt, {R"({"history":true,"big_print":null})"}},
      {"with --history and --big-print", true, 5000, {R"({"history":true,"big_print":5000})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell->clear();
    Args a = loopback_args();
    a.port = closed_loopback_port();
    a.history = c.history;
    a.big_print = c.big_print;
    auto slot = std::make_shared<std::shared_ptr<gui::AppState>>();
    ASSERT_TRUE(gui::setup(shell, executor, a, slot).ok());
    std::vector<std::string> got;
    for (const auto& e : shell->events(gui::kEventViewOptions)) got.push_back(e.text);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Connect, AutoConnectFailureIsOneErrorLine) {
  // The capture has to begin before setup, since it only returns lines written after its own
  // start.
  LogCapture log("quire_gui");
  Args a = loopback_args();
  a.port = closed_loopback_port();
  a.symbol = " aapl ";
  auto slot = std::make_shared<std::shared_ptr<gui::AppState>>();
  // Setup succeeds all the same: the automatic connect runs apart from it, and its failure shows
  // only in the log, hence the polling below.
  ASSERT_TRUE(gui::setup(shell, executor, a, slot).ok());
  ASSERT_TRUE(*slot);
  for (int i = 0; i < 2000 && log.lines().empty(); ++i) pause(10ms);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].message.rfind("Auto-connect failed: IBKR connect failed: ", 0), 0u)
      << lines[0].message;
  const auto st = run(commands::get_state(*slot));
  // The symbol is stored in its cleaned form even though the connection failed, as with the
  // command.
  EXPECT_EQ(st.symbol, "AAPL");
  EXPECT_FALSE(st.connected);
  EXPECT_TRUE(shell->events().empty());
}

TEST_F(Connect, AutoConnectWithoutASymbolStartsNothing) {
  for (std::optional<std::string> symbol :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    auto slot = std::make_shared<std::shared_ptr<gui::AppState>>();
    Args a = loopback_args();
    a.port = closed_loopback_port();
    a.symbol = symbol;
    ASSERT_TRUE(gui::setup(shell, executor, a, slot).ok());
    pause(200ms);
    // A failed attempt would have left its symbol in the state, so an empty one shows that no
    // attempt was made. The pause above gives a wrongly started task time to leave that trace.
    EXPECT_EQ(run(commands::get_state(*slot)).symbol, std::nullopt);
  }
}

rt::Task<void> connect_command(shell::AppHandle app, std::shared_ptr<gui::AppState> state) {
  // Whether it succeeds depends on when the stop comes; either way it ends.
  (void)co_await commands::connect(std::move(app), std::move(state), "AAPL", 7);
}

// The user's Disconnect while a connect routine is still reaching the gateway, the user's own
// Connect or the start's auto-connect: the later command wins, so nothing is left connected.
TEST_F(Connect, DisconnectDuringAConnectUnderWayLeavesItDisconnected) {
  struct Case {
    const char* name;
    bool auto_connect;
  };
  for (const Case c : {Case{"the user's connect", false}, Case{"the auto-connect", true}}) {
    GatewaySim sim;
    ASSERT_NE(sim.port(), 0);
    auto s = state_for(sim.port());
    rt::TaskHandle connecting = rt::spawn(
        executor, c.auto_connect ? gui::auto_connect(shell, s, "AAPL") : connect_command(shell, s));
    ASSERT_TRUE(sim.wait_for_line("startApi")) << c.name << " is under way";
    run(commands::disconnect(shell, s));
    run(connecting.join());
    EXPECT_FALSE(*run(s->connected.lock())) << c.name;
    EXPECT_FALSE(run(s->depth_task.lock())->has_value()) << c.name;
    EXPECT_FALSE(run(s->trade_task.lock())->has_value()) << c.name;
    const auto statuses = shell->events("connection-status");
    ASSERT_FALSE(statuses.empty()) << c.name;
    EXPECT_EQ(statuses.back().payload["connected"], false) << c.name;
  }
}

rt::Task<void> connect_routine(shell::AppHandle app, std::shared_ptr<gui::AppState> state) {
  (void)co_await gui::connect_inner(std::move(app), std::move(state), "AAPL");
}

// A connect routine cancelled as it stores a relay's handle, as a reconnect is when the user
// connects: the relay either never started or is stored, where the stop routine ends it. The
// test takes the relay's place as the routine sets the title, just before it starts the relays,
// so that the cancel lands in the wait for that place.
TEST_F(Connect, ACancelAsARelayIsStoredLeavesNoRelayRunning) {
  using Slot = rt::Mutex<std::optional<rt::TaskHandle>> gui::AppState::*;
  struct Case {
    const char* name;
    Slot held;
    const char* event;  // what the relay would send
  };
  const Case cases[] = {
      {"the depth relay", &gui::AppState::depth_task, "depth-update"},
      {"the trade relay", &gui::AppState::trade_task, "trade-update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell = std::make_shared<FakeShell>();
    GatewaySim sim({"--rate", "50", "--trade-rate", "20"});
    ASSERT_NE(sim.port(), 0);
    auto s = state_for(sim.port());
    std::promise<void> reached;
    std::promise<void> go;
    shell->on_next_title([&reached, resume = go.get_future().share()] {
      reached.set_value();
      resume.wait();
    });
    rt::TaskHandle connecting = rt::spawn(executor, connect_routine(shell, s));
    ASSERT_EQ(reached.get_future().wait_for(30s), std::future_status::ready);
    std::optional<rt::Mutex<std::optional<rt::TaskHandle>>::Guard> held(run(((*s).*c.held).lock()));
    go.set_value();
    pause(200ms);  // the routine goes on to the place held
    connecting.cancel();
    run(connecting.join());
    held.reset();

    EXPECT_FALSE(run(((*s).*c.held).lock())->has_value());
    const std::size_t sent = shell->count(c.event);
    pause(1s);  // a relay left running would send what the simulator goes on sending
    EXPECT_EQ(shell->count(c.event), sent) << "a relay nobody joins";
    run(commands::disconnect(shell, s));
  }
}

}  // namespace
}  // namespace quire::test
