// Windows of the past read back from the store: how far a symbol's records reach, a second
// connection that reads while another writes, the columns the store's records make (the same
// as memory makes of the same minutes) and the stretches nothing was recorded in.

#include <future>
#include <string>
#include <vector>

#include "made_up_book.hpp"
#include "quire/history.hpp"
#include "quire/history_reader.hpp"
#include "quire/history_window.hpp"
#include "store_fixture.hpp"

namespace quire::history::test {
namespace {

using quire::test::record_made_up;

constexpr int64_t kSecond = 1'000;
constexpr int64_t kKey = 1'891'200;

Store open_ok(const std::filesystem::path& file) {
  StoreResult<Store> store = Store::open(file);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
  return std::move(store).value();
}

// A store of its own holding AAPL's `records`.
Store holding(const TempDir& dir, const Records& records) {
  Store store = open_ok(dir.path() / "h.sqlite3");
  EXPECT_TRUE(store.write("AAPL", records).ok());
  return store;
}

Store open_reading(const std::filesystem::path& file) {
  StoreResult<Store> store = Store::open_read_only(file);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
  return std::move(store).value();
}

struct SpanCase {
  const char* name;
  Records records;
  std::optional<StoredSpan> want;
};

Records records_of(std::vector<RunRecord> runs, std::vector<PrintRecord> prints = {},
                   std::vector<HealthRecord> health = {}) {
  Records out;
  out.runs = std::move(runs);
  out.prints = std::move(prints);
  out.health = std::move(health);
  return out;
}

TEST(StoredSpanOf, OldestRecordOfAnyKindAndEndOfTheNewestRunOrPrint) {
  const int64_t t = kDay0 + 30 * kMinute;
  const std::vector<SpanCase> cases = {
      {"nothing", {}, std::nullopt},
      {"one_run", records_of({{Side::Bid, kKey, 100, t, t + 500}}), StoredSpan{t, t + 500}},
      // A print at t lies within [t, t + 1).
      {"one_print", records_of({}, {{t, kKey, 100, Aggressor::Buy}}), StoredSpan{t, t + 1}},
      {"health_only", records_of({}, {}, {{t, false}}), StoredSpan{t, std::nullopt}},
      {"health_before_the_runs",
       records_of({{Side::Ask, kKey, 100, t, t + 500}}, {}, {{t - 9000, true}}),
       StoredSpan{t - 9000, t + 500}},
      // The run that began last is not the one that ends last.
      {"long_run_ends_last",
       records_of({{Side::Bid, kKey, 100, t, t + 9 * kMinute},
                   {Side::Ask, kKey + 100, 100, t + kMinute, t + kMinute + 10}}),
       StoredSpan{t, t + 9 * kMinute}},
      {"print_after_the_runs",
       records_of({{Side::Bid, kKey, 100, t, t + 500}}, {{t + 800, kKey, 100, Aggressor::Sell}}),
       StoredSpan{t, t + 801}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store = holding(dir, c.records);
    // Another symbol's records play no part.
    Records other;
    other.prints.push_back({t - kDayMs, kKey, 1, Aggressor::Buy});
    other.prints.push_back({t + kDayMs, kKey, 1, Aggressor::Buy});
    ASSERT_TRUE(store.write("MSFT", other).ok());
    StoreResult<std::optional<StoredSpan>> span = store.span("AAPL");
    ASSERT_TRUE(span.ok()) << span.error();
    EXPECT_EQ(*span, c.want);
  }
}

TEST(StoreReadOnly, ReadsWhileAnotherConnectionHoldsItsWriteTransaction) {
  TempDir dir;
  const auto file = dir.path() / "h.sqlite3";
  Store writer = open_ok(file);
  const int64_t t = kDay0 + kMinute;
  Records first;
  first.runs.push_back({Side::Bid, kKey, 300, t, t + 2000});
  ASSERT_TRUE(writer.write("AAPL", first).ok());
  Store reader = open_reading(file);

  // Another process in the middle of a batch, holding the write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; INSERT INTO prints (symbol_id, t_ms, key, size, side) "
                         "VALUES (1, 0, 0, 1, 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  StoreResult<Records> read = reader.read("AAPL", t, t + 5000);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->runs, first.runs);
  EXPECT_TRUE(read->prints.empty()) << "what is not committed is not read";
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // Of what commits later, the next read sees it.
  Records second;
  second.prints.push_back({t + 100, kKey, 100, Aggressor::Buy});
  ASSERT_TRUE(writer.write("AAPL", second).ok());
  StoreResult<Records> again = reader.read("AAPL", t, t + 5000);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->prints, second.prints);
  EXPECT_FALSE(reader.write("AAPL", second).ok()) << "a reading connection writes nothing";
}

TEST(StoreReadOnly, RefusesWhatIsNoStoreOfOurs) {
  TempDir dir;
  const auto absent = dir.path() / "absent.sqlite3";
  EXPECT_FALSE(Store::open_read_only(absent).ok());
  EXPECT_FALSE(std::filesystem::exists(absent)) << "nothing is made";
  const auto text = dir.path() / "text.sqlite3";
  write_bytes(text, std::string(5000, 'x'));
  StoreResult<Store> refused = Store::open_read_only(text);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.kind(), StoreFailure::NotOurs) << refused.error();
  EXPECT_EQ(file_bytes(text), std::string(5000, 'x'));
}

TEST(StoreReaderThread, RunsJobsInTurnAndDropsThoseLeftAtItsEnd) {
  TempDir dir;
  const auto file = dir.path() / "h.sqlite3";
  { Store made = open_ok(file); }
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> ran;
  std::promise<void> second_done;
  {
    StoreReader reader(open_reading(file));
    std::promise<void> began;
    reader.post([&began, released](Store&) {
      began.set_value();
      released.wait();
    });
    began.get_future().wait();
    reader.post([&](Store&) {
      ran.push_back(2);
      second_done.set_value();
    });
    EXPECT_EQ(reader.waiting(), 1u) << "the second waits behind the first";
    release.set_value();
    second_done.get_future().wait();
    EXPECT_EQ(ran, std::vector<int>{2});
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();
    reader.post([held](Store&) { held.wait(); });
    reader.post([&](Store&) { ran.push_back(4); });
    while (reader.waiting() > 1) std::this_thread::yield();
    hold.set_value();
  }
  // The job under way may have let the last one begin before the end; never after.
  EXPECT_LE(ran.size(), 2u);
}

TEST(StoredColumns, AreWhatMemoryMakesOfTheSameMinutes) {
  TempDir dir;
  const int64_t t0 = kDay0 + 9 * kMinute + 30 * kSecond;  // a run piece ends at 10 min
  const int64_t now = t0 + 4 * kMinute;
  Recorder recorder;
  recorder.restart("AAPL", t0);
  record_made_up(recorder, t0, now);
  struct Case {
    const char* name;
    ColumnGrid grid;
  };
  // Windows whose big-print median reaches back to the first print, so that both count the
  // same prints.
  const std::vector<Case> cases = {
      {"seconds", {t0 + 3 * kMinute + 1000, 1000, 60}},
      {"beats_across_a_piece", {t0 + 20 * kSecond + 100, 100, 200}},
      {"one_column", {now - 5000, 4000, 1}},
  };
  Store store = open_ok(dir.path() / "h.sqlite3");
  ASSERT_TRUE(store.write("AAPL", recorder.take_unwritten(now)).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreResult<Records> read =
        store.read("AAPL", read_from(c.grid, std::nullopt), c.grid.last_end());
    ASSERT_TRUE(read.ok()) << read.error();
    std::vector<Column> stored = stored_columns(*read, c.grid, std::nullopt);
    const std::vector<Column> memory =
        recorder.columns(c.grid.first_end, c.grid.column_ms, c.grid.count, now);
    ASSERT_EQ(stored.size(), memory.size());
    std::size_t with_trades = 0;
    for (std::size_t k = 0; k < stored.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(stored[k].t, memory[k].t);
      stored[k].epoch = memory[k].epoch;
      EXPECT_TRUE(stored[k].same_picture(memory[k]))
          << "live " << stored[k].live << " bids " << stored[k].bids.size() << "/"
          << memory[k].bids.size() << " trades " << stored[k].trades.size() << "/"
          << memory[k].trades.size() << " delta " << stored[k].delta << "/" << memory[k].delta
          << " big " << stored[k].big_print << "/" << memory[k].big_print;
      EXPECT_FALSE(stored[k].bids.empty());
      if (!stored[k].trades.empty()) ++with_trades;
    }
    EXPECT_GT(with_trades, 0u);
  }
}

// One run resting on each side over each stretch.
Records resting(const std::vector<std::pair<int64_t, int64_t>>& stretches) {
  Records records;
  for (const auto& [from, to] : stretches) {
    records.runs.push_back({Side::Bid, kKey - 100, 200, from, to});
    records.runs.push_back({Side::Ask, kKey + 100, 300, from, to});
  }
  return records;
}

// 'L' a live column with a book, 'g' one not live without one.
std::string pattern_of(const std::vector<Column>& columns) {
  std::string out;
  for (const Column& c : columns) {
    if (c.live && !c.bids.empty() && !c.asks.empty()) {
      out += 'L';
    } else if (!c.live && c.bids.empty() && c.asks.empty()) {
      out += 'g';
    } else {
      out += c.live ? 'l' : 'b';  // live with no book, or a book not live
    }
  }
  return out;
}

TEST(StoredColumns, AStretchWithNoRecordIsNotLive) {
  const int64_t t0 = kDay0 + 2 * kMinute;
  const ColumnGrid grid{t0 + 10 * kSecond, 10 * kSecond, 12};  // [t0, t0 + 120 s)
  struct Case {
    const char* name;
    Records records;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"whole", resting({{t0 - kMinute, t0 + 3 * kMinute}}), "LLLLLLLLLLLL"},
      // Quire not running from t0 + 30 s to t0 + 80 s, no stop written (a kill).
      {"hole", resting({{t0 - kMinute, t0 + 30 * kSecond}, {t0 + 80 * kSecond, t0 + 3 * kMinute}}),
       "LLLgggggLLLL"},
      // A book empty for half a second is no gap.
      {"blink", resting({{t0 - kMinute, t0 + 30 * kSecond}, {t0 + 30'500, t0 + 3 * kMinute}}),
       "LLLLLLLLLLLL"},
      // What was stored ends in the window: the rest was not recorded.
      {"ends", resting({{t0 - kMinute, t0 + 45 * kSecond}}), "LLLLbggggggg"},
      {"begins", resting({{t0 + 60 * kSecond, t0 + 3 * kMinute}}), "ggggggLLLLLL"},
      {"nothing", {}, "gggggggggggg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store = holding(dir, c.records);
    StoreResult<Records> read = store.read("AAPL", read_from(grid, 100), grid.last_end());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(pattern_of(stored_columns(*read, grid, 100)), c.want);
  }
}

}  // namespace
}  // namespace quire::history::test
