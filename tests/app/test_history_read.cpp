// Looking back through the commands as the page calls them: read_history from memory, from the
// store before it and across the two, before the oldest time and over a gap; a slow store that
// holds neither the history nor the recording; and the stored history shown while the gateway
// refuses every connect.

#include <stdlib.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "gateway_sim.hpp"
#include "made_up_book.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_inbox.hpp"
#include "quire/gui/history_json.hpp"
#include "quire/history_reader.hpp"
#include "quire/history_store.hpp"
#include "quire/history_writer.hpp"
#include "temp_dir.hpp"

namespace quire::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr int64_t kSecondMs = 1'000;
constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kDayMs = 86'400'000;

int64_t floor_to(int64_t t, int64_t step) { return t / step * step; }

class HistoryRead : public CommandTest {
 protected:
  void use(Args args) { register_commands(gui::make_app_state(args)); }

  // A store of the test's own with its writer and its reading connection, as setup opens them.
  void use_store(Args args) {
    use(args);
    history::StoreResult<history::Store> store = history::Store::open(file);
    ASSERT_TRUE(store.ok()) << store.error();
    state->history_store = std::make_shared<history::StoreWriter>(std::move(store).value(), 5);
    history::StoreResult<history::Store> reading = history::Store::open_read_only(file);
    ASSERT_TRUE(reading.ok()) << reading.error();
    state->history_reader = std::make_shared<history::StoreReader>(std::move(reading).value());
  }

  // [from, to) of the made-up market as an earlier run stored it (and died: no stop written).
  history::Recorder store_made_up(const std::string& symbol, int64_t from, int64_t to) {
    history::Recorder earlier;
    earlier.restart(symbol, from);
    record_made_up(earlier, from, to);
    history::StoreResult<history::Store> store = history::Store::open(file);
    EXPECT_TRUE(store.ok());
    if (store) {
      EXPECT_TRUE(store->write(symbol, earlier.take_unwritten(to)).ok());
    }
    return earlier;
  }

  // The history in memory of `symbol`, watched from `from` and recorded until `to`.
  history::Recorder& watch_made_up(const std::string& symbol, int64_t from, int64_t to) {
    auto desk = run(state->history.lock());
    history::Recorder& recorder = desk->histories.watch(symbol, from);
    record_made_up(recorder, from, to);
    return recorder;
  }

  json reply_json(const shell::Reply& reply) {
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
    if (!reply.ok()) return json();
    return json::parse(shell::reply_text(reply.value()));
  }

  json read(int64_t end_ms, int64_t span_seconds, int64_t column_ms) {
    return reply_json(
        call("read_history",
             {{"end_ms", end_ms}, {"span_seconds", span_seconds}, {"column_ms", column_ms}}));
  }

  TempDir dir;
  std::filesystem::path file = dir.path() / "history.sqlite3";
};

// 'L' a live column with a book, 'g' one not live without one, 'l' and 'b' the two mixes.
std::string pattern_of(const json& columns) {
  std::string out;
  for (const json& c : columns) {
    const bool live = c["live"].get<bool>();
    const bool book = !c["bids"].empty() && !c["asks"].empty();
    out += live ? (book ? 'L' : 'l') : (book ? 'b' : 'g');
  }
  return out;
}

// The page's picture of the recorder's columns over the same grid.
json columns_json(const history::Recorder& recorder, int64_t first_end, int64_t width,
                  std::size_t count, int64_t now, uint64_t epoch) {
  json out = json::array();
  for (history::Column c : recorder.columns(first_end, width, count, now)) {
    c.epoch = epoch;
    out.push_back(json::parse(gui::to_json(c).dump()));
  }
  return out;
}

TEST_F(HistoryRead, ArgumentsAreRefusedAsOpenHistoryRefusesThem) {
  use(loopback_args());
  const int64_t end = gui::unix_ms_now();
  const std::vector<std::pair<json, json>> shared = {
      {0, 100}, {-60, 100}, {3601, 100}, {1.5, 100}, {"60", 100}, {60, -1}, {60, 60001},
  };
  for (const auto& [span, column] : shared) {
    SCOPED_TRACE(span.dump() + " " + column.dump());
    shell::Reply opened = call("open_history", {{"span_seconds", span}, {"column_ms", column}});
    shell::Reply read =
        call("read_history", {{"end_ms", end}, {"span_seconds", span}, {"column_ms", column}});
    ASSERT_FALSE(opened.ok());
    ASSERT_FALSE(read.ok());
    // The shell names the command in a refusal of its own.
    std::string same = opened.error();
    if (const std::size_t at = same.find("open_history"); at != std::string::npos) {
      same.replace(at, 12, "read_history");
    }
    EXPECT_EQ(read.error(), same);
  }
  struct Case {
    const char* name;
    json args;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {"end_missing", {{"span_seconds", 60}, {"column_ms", 100}}, "end_ms"},
      {"end_negative", {{"end_ms", -1}, {"span_seconds", 60}, {"column_ms", 100}}, "end_ms"},
      {"end_text", {{"end_ms", "1"}, {"span_seconds", 60}, {"column_ms", 100}}, "end_ms"},
      {"end_past_any_clock",
       {{"end_ms", (int64_t{1} << 50) + 1}, {"span_seconds", 60}, {"column_ms", 100}},
       "end_ms must be from 0 to 1125899906842624"},
      {"end_largest",
       {{"end_ms", UINT64_MAX}, {"span_seconds", 60}, {"column_ms", 100}},
       "end_ms must be from 0"},
      {"span_missing", {{"end_ms", end}, {"column_ms", 100}}, "span_seconds"},
      {"column_missing", {{"end_ms", end}, {"span_seconds", 60}}, "column_ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::Reply reply = call("read_history", c.args);
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << reply.error();
  }
  // The first moment of Unix time is a time like any other: nothing was recorded then.
  const json epoch_start = read(0, 60, 1000);
  EXPECT_TRUE(epoch_start["columns"].empty());
}

TEST_F(HistoryRead, FromMemoryTheColumnsOpenHistoryWouldShow) {
  use(loopback_args());
  const int64_t now = gui::unix_ms_now();
  const int64_t from = now - 5 * kMinuteMs;
  const history::Recorder& recorder = watch_made_up("AAPL", from, now);
  const json reply = read(now - kMinuteMs, 120, 250);
  // The reply of open_history, in its order, with how far the history reaches at the end.
  const std::vector<std::string> keys = {"symbol",    "epoch",          "column_ms",
                                         "big_print", "big_print_auto", "big_print_factor",
                                         "columns",   "oldest_ms",      "newest_ms"};
  const shell::Reply opened = call("open_history", {{"span_seconds", 60}, {"column_ms", 100}});
  const shell::Reply looked_back =
      call("read_history", {{"end_ms", now}, {"span_seconds", 60}, {"column_ms", 100}});
  for (const shell::Reply* each : {&opened, &looked_back}) {
    ASSERT_TRUE(each->ok());
    std::vector<std::string> got;
    for (const auto& item : each->value().items()) got.push_back(item.key());
    EXPECT_EQ(got, keys);
  }
  EXPECT_EQ(reply_json(opened)["oldest_ms"], from);
  EXPECT_EQ(reply["symbol"], "AAPL");
  EXPECT_EQ(reply["column_ms"], 300);
  const int64_t last = floor_to(now - kMinuteMs, 300);
  const json& columns = reply["columns"];
  ASSERT_EQ(columns.size(), 400u);
  EXPECT_EQ(columns.back()["t"], last);
  EXPECT_EQ(columns, columns_json(recorder, last - 399 * 300, 300, 400, last, recorder.epoch()));
  EXPECT_EQ(pattern_of(columns), std::string(400, 'L'));
  EXPECT_EQ(reply["oldest_ms"], from);
  EXPECT_GE(reply["newest_ms"].get<int64_t>(), floor_to(now, 300));

  // Past the live edge the last column is the live edge's.
  const json ahead = read(now + 3'600'000, 60, 1000);
  const int64_t after = gui::unix_ms_now();
  ASSERT_FALSE(ahead["columns"].empty());
  const int64_t last_t = ahead["columns"].back()["t"];
  EXPECT_GE(last_t, floor_to(now, 1000));
  EXPECT_LE(last_t, floor_to(after, 1000));
  EXPECT_EQ(ahead["newest_ms"], last_t);

  // Before what memory holds, with no store, there is nothing; the first column holds its start.
  EXPECT_TRUE(read(from - 1000, 60, 1000)["columns"].empty());
  const json straddling = read(floor_to(from, 1000) + 1000, 60, 1000);
  ASSERT_EQ(straddling["columns"].size(), 1u);
  EXPECT_EQ(straddling["columns"][0]["t"], floor_to(from, 1000) + 1000);
}

TEST_F(HistoryRead, FromTheStoreBeforeWhatMemoryHolds) {
  use_store(loopback_args());
  const int64_t now = gui::unix_ms_now();
  const int64_t from = floor_to(now - 2 * kDayMs, kMinuteMs) + 20 * kSecondMs;
  const int64_t to = from + 4 * kMinuteMs;
  const history::Recorder earlier = store_made_up("AAPL", from, to);
  const history::Recorder& memory = watch_made_up("AAPL", now - 10 * kSecondMs, now);

  // A minute whose big-print window reaches back to the first stored print: the same prints
  // counted as the run that stored them counted them.
  const json reply = read(to, 60, 1000);
  EXPECT_EQ(reply["symbol"], "AAPL");
  EXPECT_EQ(reply["epoch"], memory.epoch());
  const int64_t last = floor_to(to, 1000);
  EXPECT_EQ(reply["columns"], columns_json(earlier, last - 59'000, 1000, 60, to, memory.epoch()));
  EXPECT_EQ(pattern_of(reply["columns"]), std::string(60, 'L'));
  EXPECT_EQ(reply["oldest_ms"], from);
  EXPECT_GE(reply["newest_ms"].get<int64_t>(), floor_to(now, 1000));

  struct Case {
    const char* name;
    int64_t end;
    std::size_t columns;
  };
  const std::vector<Case> cases = {
      {"before_the_oldest", from - kMinuteMs, 0},
      {"ending_at_the_oldest", floor_to(from, 1000), 0},
      // Those that end after the oldest time only: the first holds it.
      {"across_the_oldest", floor_to(from, 1000) + 30 * kSecondMs, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json window = read(c.end, 60, 1000);
    EXPECT_EQ(window["columns"].size(), c.columns);
    EXPECT_EQ(window["oldest_ms"], from);
    if (c.columns > 0) {
      EXPECT_EQ(window["columns"].front()["t"], floor_to(from, 1000) + 1000);
      EXPECT_EQ(pattern_of(window["columns"]), std::string(c.columns, 'L'));
    }
  }
}

TEST_F(HistoryRead, AcrossTheStoreAndMemoryTheColumnsAndTheDeltaRunOn) {
  use_store(loopback_args());
  const int64_t width = 5000;
  const int64_t edge = floor_to(gui::unix_ms_now(), width);
  const int64_t handed_over = edge - 8 * kMinuteMs;
  const int64_t stored_from = edge - 20 * kMinuteMs + 2500;
  store_made_up("AAPL", stored_from, handed_over);
  watch_made_up("AAPL", handed_over, edge);

  const json reply = read(edge, 1200, width);
  const json& columns = reply["columns"];
  // The first column holds the oldest stored time, half of it before anything was recorded.
  ASSERT_EQ(columns.size(), 240u);
  EXPECT_EQ(pattern_of(columns), 'b' + std::string(239, 'L'));
  int64_t boundary = -1;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const int64_t t = columns[k]["t"];
    EXPECT_EQ(t, edge - 1'195'000 + static_cast<int64_t>(k) * width);
    if (t - width == handed_over) boundary = static_cast<int64_t>(k);
    if (k == 0) continue;
    int64_t signed_sum = 0;
    for (const json& trade : columns[k]["trades"]) {
      signed_sum += trade[3].get<int>() * trade[2].get<int64_t>();
    }
    EXPECT_EQ(columns[k]["delta"].get<int64_t>() - columns[k - 1]["delta"].get<int64_t>(),
              signed_sum)
        << "column " << k << ", memory from column " << boundary;
  }
  EXPECT_EQ(boundary, 144);
  EXPECT_EQ(reply["oldest_ms"], stored_from);
}

TEST_F(HistoryRead, AStretchNothingWasRecordedInIsAGap) {
  use_store(loopback_args());
  const int64_t now = gui::unix_ms_now();
  const int64_t t = floor_to(now - kDayMs, kMinuteMs);
  // Two runs of Quire, the first killed: nothing between them says so.
  store_made_up("AAPL", t, t + 2 * kMinuteMs);
  store_made_up("AAPL", t + 5 * kMinuteMs, t + 7 * kMinuteMs);
  watch_made_up("AAPL", now - kSecondMs, now);
  const json reply = read(t + 7 * kMinuteMs, 420, 10'000);
  EXPECT_EQ(pattern_of(reply["columns"]),
            std::string(12, 'L') + std::string(18, 'g') + std::string(12, 'L'));
}

TEST_F(HistoryRead, LeavesTheOpenViewAndItsColumnsAlone) {
  use_store(loopback_args());
  const int64_t now = gui::unix_ms_now();
  store_made_up("AAPL", now - 2 * kDayMs, now - 2 * kDayMs + kMinuteMs);
  watch_made_up("AAPL", now - kMinuteMs, now);
  ASSERT_TRUE(call("open_history", {{"span_seconds", 60}, {"column_ms", 500}}).ok());
  const auto view_of = [&] {
    auto desk = run(state->history.lock());
    EXPECT_TRUE(desk->view && desk->last_sent);
    return std::make_tuple(desk->view->column_ms, desk->view->next_end, desk->last_sent->t,
                           desk->last_sent->epoch);
  };
  const auto before = view_of();
  const std::size_t sent = shell->count("history-column");
  EXPECT_FALSE(read(now - 2 * kDayMs + kMinuteMs, 60, 1000)["columns"].empty());
  EXPECT_FALSE(read(now, 30, 100)["columns"].empty());
  EXPECT_EQ(view_of(), before);
  EXPECT_EQ(shell->count("history-column"), sent);
}

TEST_F(HistoryRead, ASlowStoreHoldsNeitherTheHistoryNorTheRecording) {
  use_store(loopback_args());
  const int64_t now = gui::unix_ms_now();
  const int64_t stored = floor_to(now - kDayMs, kMinuteMs);
  store_made_up("AAPL", stored, stored + kMinuteMs);
  watch_made_up("AAPL", now - kMinuteMs, now);
  // The store's reading thread held up, as by a slow disk.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> began;
  state->history_reader->post([&began, released](history::Store&) {
    began.set_value();
    released.wait();
  });
  began.get_future().wait();
  std::promise<shell::Reply> reply;
  registry.dispatch(executor, "read_history",
                    {{"end_ms", stored + kMinuteMs}, {"span_seconds", 60}, {"column_ms", 1000}},
                    shell::CallContext{shell, "main"},
                    [&](shell::Reply r) { reply.set_value(std::move(r)); });
  std::future<shell::Reply> answered = reply.get_future();
  // Once its read waits for the store, the history records on.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (state->history_reader->waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(state->history_reader->waiting(), 1u);
  std::future<void> recorded = std::async(std::launch::async, [&] {
    state->history_inbox.book(gui::unix_ms_now(), history::BookSample{{{1'000'000, 100}}, {}});
    auto desk = run(state->history.lock());
    gui::record_waiting(state->history_inbox, desk->histories);
  });
  EXPECT_EQ(recorded.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(answered.wait_for(seconds(60)), std::future_status::ready);
  const json window = reply_json(answered.get());
  EXPECT_EQ(pattern_of(window["columns"]), std::string(60, 'L'));
}

TEST_F(HistoryRead, TheStoredHistoryShowsWhileTheGatewayRefuses) {
  Args args = loopback_args();
  args.port = closed_loopback_port();
  use_store(args);
  const int64_t now = gui::unix_ms_now();
  // Friday's minutes of AAPL, and MSFT's of a quarter of an hour ago.
  const int64_t friday = floor_to(now - 2 * kDayMs, kMinuteMs);
  store_made_up("AAPL", friday, friday + 3 * kMinuteMs);
  const int64_t msft_from = floor_to(now - 20 * kMinuteMs, kMinuteMs);
  store_made_up("MSFT", msft_from, msft_from + 5 * kMinuteMs);

  Status refused = run(gui::connect_inner(shell, state, "AAPL"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("IBKR connect failed: ", 0), 0u) << refused.error();
  const json live_edge =
      reply_json(call("open_history", {{"span_seconds", 60}, {"column_ms", 1000}}));
  EXPECT_EQ(live_edge["symbol"], "AAPL");
  EXPECT_EQ(live_edge["oldest_ms"], friday);
  EXPECT_EQ(live_edge["newest_ms"], friday + 3 * kMinuteMs);
  EXPECT_EQ(pattern_of(live_edge["columns"]).find_first_not_of('g'), std::string::npos)
      << "nothing live at the live edge";
  // The page reads the stored minutes where newest_ms says they end.
  const json stored = read(live_edge["newest_ms"], 60, 1000);
  EXPECT_EQ(stored["epoch"], live_edge["epoch"]);
  EXPECT_EQ(pattern_of(stored["columns"]), std::string(60, 'L'));
  EXPECT_FALSE(run(gui::commands::get_state(state)).connected);

  // Another symbol typed while disconnected: its history follows the attempt.
  shell::Reply typed = call("connect", {{"symbol", " msft "}, {"depth", 10}});
  ASSERT_FALSE(typed.ok());
  const auto msft_shown = [&] {
    const json hour =
        reply_json(call("open_history", {{"span_seconds", 3600}, {"column_ms", 10'000}}));
    return hour["symbol"] == "MSFT" &&
           pattern_of(hour["columns"]).find("LLLLLLLLLLLL") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (!msft_shown() && std::chrono::steady_clock::now() < deadline)
    pause(std::chrono::milliseconds(20));
  EXPECT_TRUE(msft_shown()) << "MSFT's stored minutes restored beside the attempt";
  const json msft = read(msft_from + 5 * kMinuteMs, 300, 1000);
  EXPECT_EQ(msft["symbol"], "MSFT");
  EXPECT_EQ(msft["oldest_ms"], msft_from);
  EXPECT_EQ(pattern_of(msft["columns"]), std::string(300, 'L'));
}

// `quire --history AAPL` with no gateway: setup opens the store and its reader, the auto-connect
// fails, and the page finds AAPL's stored minutes.
TEST_F(HistoryRead, StartedWithASymbolAndNoGateway) {
  const char* kept = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> before = kept ? std::optional<std::string>(kept) : std::nullopt;
  ASSERT_EQ(setenv("XDG_DATA_HOME", dir.path().c_str(), 1), 0);
  file = dir.path() / "quire" / "history.sqlite3";
  std::filesystem::create_directories(file.parent_path());
  {
    history::StoreResult<history::Store> made = history::Store::open(file);
    ASSERT_TRUE(made.ok());
  }
  const int64_t now = gui::unix_ms_now();
  const int64_t friday = floor_to(now - 3 * kDayMs, kMinuteMs);
  store_made_up("AAPL", friday, friday + 2 * kMinuteMs);

  Args args = loopback_args();
  args.port = closed_loopback_port();
  args.history_store = true;
  args.history = true;
  args.symbol = "aapl";
  ASSERT_TRUE(gui::setup(shell, executor, args, slot).ok());
  register_commands(*slot);
  if (before) {
    setenv("XDG_DATA_HOME", before->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(state->history_reader);
  json opened;
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  do {
    opened = reply_json(call("open_history", {{"span_seconds", 60}, {"column_ms", 1000}}));
  } while (opened["symbol"] != "AAPL" && std::chrono::steady_clock::now() < deadline &&
           (pause(std::chrono::milliseconds(20)), true));
  ASSERT_EQ(opened["symbol"], "AAPL");
  EXPECT_EQ(opened["oldest_ms"], friday);
  EXPECT_EQ(opened["newest_ms"], friday + 2 * kMinuteMs);
  EXPECT_EQ(pattern_of(read(opened["newest_ms"], 60, 1000)["columns"]), std::string(60, 'L'));
}

}  // namespace
}  // namespace quire::test
