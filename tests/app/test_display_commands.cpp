// get_state, set_stats_visible, set_always_on_top and close_window against the shared state
// and a recording window shell.

#include <gtest/gtest.h>

#include "quire/gui/commands.hpp"
#include "relay_fixture.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;
namespace commands = gui::commands;

// Runs the display commands and checks them twice: by their own reply, and by what a later
// get_state or the recording shell reports. The fixture supplies the shared state, the shell and
// the executor, while the first and last tests build their own AppState from loopback arguments.
// The last test also takes the state's locks one at a time to show that a snapshot waits for a
// writer.
class DisplayCommands : public EngineTest {};

TEST_F(DisplayCommands, StateBeforeAnyConnectComesFromTheOptions) {
  struct Case {
    std::size_t depth;
    int32_t rows;
  };
  // Rows are kept apart from depth: {50, 3} must come back as 3 rows, and a depth of 0 must come
  // back as 0, neither raised nor replaced by a default.
  for (const Case c : {Case{7, 10}, Case{0, 10}, Case{50, 3}}) {
    SCOPED_TRACE(c.depth);
    Args args = loopback_args();
    args.depth = c.depth;
    args.ibkr_rows = c.rows;
    args.symbol = "aapl";  // the auto-connect stores it, not the state's construction
    const gui::StatePayload s = run(commands::get_state(gui::make_app_state(args)));
    EXPECT_EQ(s.symbol, std::nullopt);
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.depth, c.depth);
    EXPECT_EQ(s.ibkr_rows, c.rows);
    EXPECT_EQ(s.company_info, std::nullopt);
    EXPECT_TRUE(s.stats_visible);
    EXPECT_FALSE(s.always_on_top);
  }
}

TEST_F(DisplayCommands, StatsVisibleIsRememberedAndNothingElseChanges) {
  const auto before = gui::to_json(run(commands::get_state(state)));
  run(commands::set_stats_visible(state, false));
  auto after = gui::to_json(run(commands::get_state(state)));
  EXPECT_EQ(after["stats_visible"], false);
  // Putting the one changed key back to its starting value lets a single comparison of the whole
  // object cover the other keys.
  after["stats_visible"] = true;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(shell->events().empty());
  run(commands::set_stats_visible(state, true));
  EXPECT_TRUE(run(commands::get_state(state)).stats_visible);
}

TEST_F(DisplayCommands, AlwaysOnTopActsOnTheCallingWindow) {
  Status ok = run(commands::set_always_on_top(shell, "main", state, true));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(shell->on_top("main"), true);
  EXPECT_TRUE(run(commands::get_state(state)).always_on_top);

  // A refused window operation is the reply; the remembered choice stays.
  shell->fail_window_ops(true);
  // The choice is stored even when the window refuses it, so afterwards the state says false while
  // the window is still on top.
  Status refused = run(commands::set_always_on_top(shell, "main", state, false));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "window operation refused");
  EXPECT_FALSE(run(commands::get_state(state)).always_on_top);
  EXPECT_EQ(shell->on_top("main"), true);

  shell->fail_window_ops(false);
  // With refusals switched off first, the unknown label is the sole reason left for this call to
  // fail.
  Status missing = run(commands::set_always_on_top(shell, "other", state, true));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no window other");
}

TEST_F(DisplayCommands, CloseWindowClosesTheCaller) {
  // The refusal is tried while the window still exists; after a successful close there would be
  // none left to keep open.
  shell->fail_window_ops(true);
  Status refused = commands::close_window(*shell, "main");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "window operation refused");
  EXPECT_TRUE(shell->has_window("main"));

  shell->fail_window_ops(false);
  EXPECT_TRUE(commands::close_window(*shell, "main").ok());
  EXPECT_EQ(shell->closed(), std::vector<std::string>{"main"});
  EXPECT_FALSE(shell->has_window("main"));
}

// The test keeps `reply` and `answered` until the task has ended.
rt::Task<void> ask_state(std::shared_ptr<gui::AppState> s, std::optional<gui::StatePayload>& reply,
                         std::atomic<bool>& answered) {
  // The reply is stored before the flag is raised, so whoever reads true finds a complete reply.
  reply = co_await commands::get_state(s);
  answered = true;
}

TEST_F(DisplayCommands, GetStateWaitsForEachOfItsLocks) {
  // Whichever of the seven fields is busy, get_state answers only once it is free, and then
  // with the value written under that lock.
  for (int field = 0; field < 7; ++field) {
    SCOPED_TRACE(field);
    auto s = gui::make_app_state(loopback_args());
    std::optional<gui::StatePayload> reply;
    std::atomic<bool> answered{false};
    auto hold_and_ask = [&](auto& mutex, auto value) {
      // The optional lets the guard be released before the join; joining with the lock still held
      // would wait forever on a task that needs it.
      std::optional guard(run(mutex.lock()));
      auto task = rt::spawn(executor, ask_state(s, reply, answered));
      // Gives the task time to run up to the held lock; a get_state that skipped this lock would
      // have answered by now.
      pause(50ms);
      EXPECT_FALSE(answered.load());
      **guard = value;
      guard.reset();
      run(task.join());
    };
    // Each value differs from that field's default, such as 21 against 7 or -4 against 10, because
    // the last check of the loop needs a visible change.
    switch (field) {
      case 0:
        hold_and_ask(s->symbol, std::optional<std::string>("IBM"));
        break;
      case 1:
        hold_and_ask(s->connected, true);
        break;
      case 2:
        hold_and_ask(s->depth, std::size_t{21});
        break;
      case 3:
        hold_and_ask(s->ibkr_rows, int32_t{-4});
        break;
      case 4:
        hold_and_ask(s->company_info, std::optional<gui::CompanyInfoPayload>(
                                          gui::CompanyInfoPayload{"a", "b", "c"}));
        break;
      case 5:
        hold_and_ask(s->stats_visible, false);
        break;
      case 6:
        hold_and_ask(s->always_on_top, true);
        break;
    }
    ASSERT_TRUE(answered.load());
    const gui::StatePayload expected_default{std::nullopt, false, 7, 10, std::nullopt, true, false};
    auto got = gui::to_json(*reply);
    auto want = gui::to_json(expected_default);
    // The order must match the case numbers of the switch, since field indexes both.
    const char* keys[] = {"symbol",       "connected",     "depth",        "ibkr_rows",
                          "company_info", "stats_visible", "always_on_top"};
    // Takes the changed field out of the comparison. For field 2, want gets the reply's depth of
    // 21, the other six keys must still be defaults, and the check after it confirms that 21 is
    // not 7.
    want[keys[field]] = got[keys[field]];
    EXPECT_EQ(got, want);
    EXPECT_NE(got[keys[field]], gui::to_json(expected_default)[keys[field]]);
  }
}

}  // namespace
}  // namespace quire::test
