// The history view's commands through the registry, and its recording against the gateway
// simulator: opened after some seconds, it shows the columns since the connect and goes on.

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "gateway_sim.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/gui.hpp"
#include "quire/gui/history_commands.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/shell/commands.hpp"

namespace quire::test {
namespace {

using nlohmann::json;

class History : public CommandTest {
 protected:
  void use(Args args) { register_commands(gui::make_app_state(args)); }

  // The reply as the page reads it.
  json reply_json(const shell::Reply& reply) {
    return json::parse(shell::reply_text(reply.value()));
  }
};

TEST_F(History, ArgumentsOutsideTheirRangeAreRefusedWithAText) {
  use(loopback_args());
  struct Case {
    const char* name;
    const char* command;
    json args;
    const char* error_part;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"span_zero", "open_history", {{"span_seconds", 0}, {"column_ms", 100}}, "span_seconds"},
      {"span_negative",
       "open_history",
       {{"span_seconds", -60}, {"column_ms", 100}},
       "span_seconds"},
      {"span_past_an_hour",
       "open_history",
       {{"span_seconds", 3601}, {"column_ms", 100}},
       "span_seconds"},
      {"span_fraction",
       "open_history",
       {{"span_seconds", 1.5}, {"column_ms", 100}},
       "span_seconds"},
      {"span_text", "open_history", {{"span_seconds", "60"}, {"column_ms", 100}}, "span_seconds"},
      {"span_missing", "open_history", {{"column_ms", 100}}, "span_seconds"},
      {"column_negative", "open_history", {{"span_seconds", 60}, {"column_ms", -1}}, "column_ms"},
      {"column_past_the_span",
       "open_history",
       {{"span_seconds", 60}, {"column_ms", 60001}},
       "column_ms"},
      {"column_missing", "open_history", {{"span_seconds", 60}}, "column_ms"},
      {"span_one_second", "open_history", {{"span_seconds", 1}, {"column_ms", 100}}, ""},
      {"span_an_hour", "open_history", {{"span_seconds", 3600}, {"column_ms", 0}}, ""},
      {"by_text", "widen_window", {{"by", "200"}}, "by"},
      {"by_past_int", "widen_window", {{"by", 4294967296LL}}, "by"},
      {"by_missing", "widen_window", json::object(), "by"},
      {"by_negative", "widen_window", {{"by", -200}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::Reply reply = call(c.command, c.args);
    if (*c.error_part == '\0') {
      EXPECT_TRUE(reply.ok()) << reply.error();
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << reply.error();
    }
  }
}

TEST_F(History, ColumnWidthIsRoundedUpToWholeBeats) {
  use(loopback_args());
  const std::vector<std::pair<uint64_t, int64_t>> cases = {
      {0, 100}, {1, 100}, {100, 100}, {101, 200}, {250, 300}, {500, 500}, {60000, 60000}};
  for (const auto& [asked, got] : cases) {
    SCOPED_TRACE(asked);
    shell::Reply reply = call("open_history", {{"span_seconds", 60}, {"column_ms", asked}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply_json(reply)["column_ms"], got);
  }
}

TEST_F(History, ViewOptionsComeFromTheCommandLine) {
  struct Case {
    const char* name;
    bool history;
    std::optional<int64_t> big_print;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"defaults", false, std::nullopt, R"({"history":false,"big_print":null})"},
      {"both", true, 5000, R"({"history":true,"big_print":5000})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args = loopback_args();
    args.history = c.history;
    args.big_print = c.big_print;
    use(args);
    shell::Reply reply = call("get_view_options", json::object());
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(shell::reply_text(*reply), c.want);
  }
}

TEST_F(History, WidenWindowAnswersWhatTheWindowTook) {
  use(loopback_args());
  shell::Reply grown = call("widen_window", {{"by", 320}});
  ASSERT_TRUE(grown.ok()) << grown.error();
  EXPECT_EQ(shell::reply_text(*grown), "320");
  shell->cap_widening(100);
  shell::Reply capped = call("widen_window", {{"by", 320}});
  ASSERT_TRUE(capped.ok()) << capped.error();
  EXPECT_EQ(shell::reply_text(*capped), "100");
  shell->fix_size(true);
  shell::Reply refused = call("widen_window", {{"by", 320}});
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(shell::reply_text(*refused), "0");
  shell->fix_size(false);
  shell::Reply narrowed = call("widen_window", {{"by", -320}});
  ASSERT_TRUE(narrowed.ok());
  EXPECT_EQ(shell::reply_text(*narrowed), "-320");
  EXPECT_EQ(shell->resizes(), (std::vector<int>{320, 320, -320}));
  shell->remove_window("main");
  EXPECT_FALSE(call("widen_window", {{"by", 1}}).ok());
}

// A still book sends nothing after its first whole column; a print sends its column and the
// one after it (which has none); a new size sends its column. Whatever the machine's pace:
// identical columns are never sent, so the counts do not depend on timing.
TEST_F(History, ColumnsAreSentOnlyWhenThePictureChanges) {
  use(loopback_args());
  rt::TaskHandle recording = rt::spawn(executor, gui::history_background(shell, state));
  run(gui::watch_history(state, "AAPL"));
  const auto book = [](int64_t bid_size) {
    return history::BookSample{{{price_key(10.00), bid_size}}, {{price_key(10.01), 300}}};
  };
  state->history_inbox.book(gui::unix_ms_now(), book(100));
  shell::Reply reply = call("open_history", {{"span_seconds", 60}, {"column_ms", 100}});
  ASSERT_TRUE(reply.ok()) << reply.error();

  // Ten columns' time at least, however slow the machine.
  const auto wait_columns = [&](int n) {
    const int64_t until = gui::unix_ms_now() + n * 100;
    while (gui::unix_ms_now() < until + 100) pause(std::chrono::milliseconds(20));
  };
  wait_columns(10);
  EXPECT_LE(shell->count(gui::kEventHistoryColumn), 2u);  // the partial and the first whole one

  shell->clear();
  state->history_inbox.trade(gui::unix_ms_now(),
                             gui::HistoryTrade{10.01, 500, history::Aggressor::Buy});
  state->history_inbox.book(gui::unix_ms_now(), book(100));  // rings the task
  ASSERT_TRUE(shell->wait_for_count(gui::kEventHistoryColumn, 2));
  wait_columns(10);
  auto sent = shell->events(gui::kEventHistoryColumn);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload["trades"].size(), 1u);
  EXPECT_EQ(sent[0].payload["trades"][0][1], 10.01);
  EXPECT_EQ(sent[0].payload["trades"][0][3], 1);
  EXPECT_EQ(sent[0].payload["delta"], 500);
  EXPECT_TRUE(sent[1].payload["trades"].empty());
  EXPECT_EQ(sent[1].payload["delta"], 500);

  shell->clear();
  state->history_inbox.book(gui::unix_ms_now(), book(900));
  ASSERT_TRUE(shell->wait_until([](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all) {
      if (e.name == gui::kEventHistoryColumn && e.payload["bids"][0][1] == 900) return true;
    }
    return false;
  }));
  wait_columns(10);
  // The column of the change (a mean between the sizes) and the first whole one of the new size.
  EXPECT_LE(shell->count(gui::kEventHistoryColumn), 2u);

  // Closed: nothing more, whatever changes.
  ASSERT_TRUE(call("close_history", json::object()).ok());
  shell->clear();
  state->history_inbox.book(gui::unix_ms_now(), book(50));
  wait_columns(5);
  EXPECT_EQ(shell->count(gui::kEventHistoryColumn), 0u);

  recording.cancel();
  run(recording.join());
}

TEST_F(History, OpenedAfterSomeSecondsShowsTheColumnsSinceTheConnect) {
  GatewaySim sim;
  ASSERT_NE(sim.port(), 0);
  Args args = loopback_args();
  args.port = sim.port();
  use(args);
  rt::TaskHandle recording = rt::spawn(executor, gui::history_background(shell, state));
  const int64_t before = gui::unix_ms_now();
  Status connected = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_TRUE(connected.ok()) << connected.error();
  // Some seconds of the feed: frames come at most once a beat.
  ASSERT_TRUE(shell->wait_for_count("depth-update", 25, std::chrono::seconds(60)));
  ASSERT_TRUE(shell->wait_for_count("trade-update", 3, std::chrono::seconds(60)));
  EXPECT_EQ(shell->count(gui::kEventHistoryColumn), 0u);  // closed: nothing sent

  shell::Reply reply = call("open_history", {{"span_seconds", 60}, {"column_ms", 500}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  const json snapshot = reply_json(reply);
  EXPECT_EQ(snapshot["symbol"], "AAPL");
  const json epoch = snapshot["epoch"];
  EXPECT_NE(epoch, 0);
  EXPECT_EQ(snapshot["column_ms"], 500);
  EXPECT_EQ(snapshot["big_print_auto"], true);
  EXPECT_EQ(snapshot["big_print_factor"], history::kBigPrintFactor);
  const json& columns = snapshot["columns"];
  // Not a whole minute: only the columns since the connect, at least the 2.5 s of frames.
  ASSERT_GE(columns.size(), 5u);
  ASSERT_LE(columns.size(), 120u);
  EXPECT_GT(columns.front()["t"].get<int64_t>(), before);
  std::size_t with_book = 0;
  std::size_t deepest = 0;  // levels on the thinner side, at most, over the columns
  int64_t traded = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const json& c = columns[i];
    if (i > 0) {
      EXPECT_EQ(c["t"].get<int64_t>() - columns[i - 1]["t"].get<int64_t>(), 500);
    }
    EXPECT_EQ(c["epoch"], epoch);
    if (c["bids"].empty() || c["asks"].empty()) continue;
    // Live from the first row on: the column it came in was not live throughout.
    if (with_book++ > 0) {
      EXPECT_TRUE(c["live"].get<bool>()) << "column " << i;
    }
    EXPECT_LT(c["bid"].get<double>(), c["ask"].get<double>());
    // Best first on each side, each price once (a side may hold one price while the book
    // fills in).
    for (std::size_t j = 1; j < c["bids"].size(); ++j) {
      EXPECT_GT(c["bids"][j - 1][0].get<double>(), c["bids"][j][0].get<double>());
    }
    for (std::size_t j = 1; j < c["asks"].size(); ++j) {
      EXPECT_LT(c["asks"][j - 1][0].get<double>(), c["asks"][j][0].get<double>());
    }
    deepest = std::max(deepest, std::min(c["bids"].size(), c["asks"].size()));
    for (const json& t : c["trades"]) traded += t[2].get<int64_t>();
  }
  EXPECT_GE(with_book, columns.size() - 2);
  EXPECT_GE(deepest, 2u) << "no column held more than one level a side";
  EXPECT_GT(traded, 0);

  // Open, it goes on column by column.
  ASSERT_TRUE(shell->wait_for_count(gui::kEventHistoryColumn, 3, std::chrono::seconds(60)));
  const auto sent = shell->events(gui::kEventHistoryColumn);
  EXPECT_GT(sent[0].payload["t"].get<int64_t>(), columns.back()["t"].get<int64_t>());
  EXPECT_EQ((sent[0].payload["t"].get<int64_t>() - columns.back()["t"].get<int64_t>()) % 500, 0);

  ASSERT_TRUE(call("close_history", json::object()).ok());
  const std::size_t at_close = shell->count(gui::kEventHistoryColumn);
  const std::size_t frames = shell->count("depth-update");
  ASSERT_TRUE(shell->wait_for_count("depth-update", frames + 10, std::chrono::seconds(60)));
  EXPECT_EQ(shell->count(gui::kEventHistoryColumn), at_close);

  // A new connection is a new history.
  Status again = run(gui::connect_inner(shell, state, "MSFT"));
  ASSERT_TRUE(again.ok()) << again.error();
  shell::Reply reopened = call("open_history", {{"span_seconds", 60}, {"column_ms", 500}});
  ASSERT_TRUE(reopened.ok());
  EXPECT_NE(reply_json(reopened)["epoch"], epoch);
  EXPECT_EQ(reply_json(reopened)["symbol"], "MSFT");
  EXPECT_LE(reply_json(reopened)["columns"].size(), 3u);

  run(gui::disconnect_inner(state));
  recording.cancel();
  run(recording.join());
}

// The history's gaps follow the depth stream's health: live from the connect on, a gap while the
// rows stopped with the gateway's link, live again once the link is back and rows prove it.
TEST_F(History, AnInterruptedDepthStreamShowsAsAGapBetweenLiveColumns) {
  GatewaySim sim({"--event", "3:link-lost", "--event", "6:link-restored-data-kept", "--events-once",
                  "--rate", "40"});
  ASSERT_NE(sim.port(), 0);
  Args args = loopback_args();
  args.port = sim.port();
  use(args);
  rt::TaskHandle recording = rt::spawn(executor, gui::history_background(shell, state));
  Status connected = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_TRUE(connected.ok()) << connected.error();
  const auto status_seen = [&](const char* depth_state) {
    return shell->wait_until(
        [depth_state](const std::vector<RecordedEvent>& all) {
          for (const auto& e : all) {
            if (e.name == "feed-status" && e.payload["depth_state"] == depth_state) return true;
          }
          return false;
        },
        std::chrono::seconds(60));
  };
  ASSERT_TRUE(status_seen("interrupted"));
  ASSERT_TRUE(status_seen("live"));
  // Frames for some seconds after the stream came back (at most one a beat), so that whole
  // live columns follow the gap.
  const std::size_t frames = shell->count("depth-update");
  ASSERT_TRUE(shell->wait_for_count("depth-update", frames + 30, std::chrono::seconds(60)));

  shell::Reply reply = call("open_history", {{"span_seconds", 60}, {"column_ms", 500}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  const json snapshot = reply_json(reply);
  const json& columns = snapshot["columns"];
  ASSERT_GE(columns.size(), 3u);
  std::string pattern;  // one letter a column: L live, g gap
  for (const json& c : columns) pattern += c["live"].get<bool>() ? 'L' : 'g';
  // Not live until the first row (however late a loaded machine brings it), live from then to
  // the code and after the rows came back, with one stretch of gap between.
  const std::size_t first_live = pattern.find('L');
  ASSERT_NE(first_live, std::string::npos) << pattern;
  const std::size_t first_gap = pattern.find('g', first_live);
  ASSERT_NE(first_gap, std::string::npos) << pattern;
  const std::size_t after_gap = pattern.find('L', first_gap);
  ASSERT_NE(after_gap, std::string::npos) << pattern;
  EXPECT_GT(first_gap, first_live + 1) << pattern;
  EXPECT_EQ(pattern.find('g', after_gap), std::string::npos) << pattern;

  run(gui::disconnect_inner(state));
  recording.cancel();
  run(recording.join());
}

}  // namespace
}  // namespace quire::test
