// The history store on real SQLite files: the schema and its marks, runs stored again as they
// grow, windows read back, whole days pruned, and every kind of ground it must not break on.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "quire/history.hpp"
#include "store_fixture.hpp"

namespace quire::history::test {
namespace {

// EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return nothing and so do not fit a
// function with a value. The conditional asks for the error text only when there is one.
Store open_ok(const std::filesystem::path& file) {
  StoreResult<Store> store = Store::open(file);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
  return std::move(store).value();
}

// Price key and size are both int64_t, so swapping them still compiles: the order is side, key,
// size, from, to. The end is exclusive, as the window cases below show.
RunRecord run(Side side, int64_t key, int64_t size, int64_t from, int64_t to) {
  return RunRecord{side, key, size, from, to};
}

TEST(HistoryStore, NewFileIsMarkedOursInWalAndReopens) {
  TempDir dir;
  const auto file = dir.path() / "a" / "b" / "history.sqlite3";  // folders made as needed
  { Store store = open_ok(file); }
  EXPECT_EQ(query_integer(file, "PRAGMA application_id"), kStoreApplicationId);
  EXPECT_EQ(query_integer(file, "PRAGMA user_version"), kStoreSchemaVersion);
  // WAL mode is recorded in the database file itself, so a connection opened after the store has
  // closed still sees it.
  EXPECT_EQ(query_text(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_integer(file,
                          "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                          "('symbols', 'runs', 'prints', 'quotes', 'health')"),
            5);
  // The second open meets a file that already carries the marks and tables. The write shows that
  // it is taken as a working store, not just tolerated.
  Store again = open_ok(file);
  Records one;
  one.prints.push_back({kDay0, 1'000'000, 100, Aggressor::Buy});
  ASSERT_TRUE(again.write("AAPL", one).ok());
  EXPECT_EQ(query_integer(file, "SELECT count(*) FROM prints"), 1);
}

TEST(HistoryStore, OpenRunHandedAgainKeepsTheLaterEnd) {
  TempDir dir;
  Store store = open_ok(dir.path() / "h.sqlite3");
  const int64_t t = kDay0 + 5 * kMinute + 100;
  // Side, price, size and start are the same each time, so the three writes are one run. Its end
  // goes 1000, 3000, 2000 after t and must stay at 3000: a late, shorter version may not cut the
  // run back.
  for (int64_t to : {t + 1000, t + 3000, t + 2000}) {  // the last one out of order
    Records records;
    records.runs.push_back(run(Side::Bid, 1'500'000, 300, t, to));
    ASSERT_TRUE(store.write("AAPL", records).ok());
  }
  StoreResult<Records> read = store.read("AAPL", t, t + 10'000);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->runs.size(), 1u);
  EXPECT_EQ(read->runs[0], run(Side::Bid, 1'500'000, 300, t, t + 3000));
}

TEST(HistoryStore, SymbolsAndSidesAreKeptApart) {
  TempDir dir;
  Store store = open_ok(dir.path() / "h.sqlite3");
  const int64_t t = kDay0 + kMinute;
  Records aapl;
  // The two runs share price key and start, so only the side tells them apart. The MSFT run below
  // shares key, side and start with the first one, so there only the symbol does.
  aapl.runs = {run(Side::Bid, 10, 1, t, t + 100), run(Side::Ask, 10, 2, t, t + 100)};
  Records msft;
  msft.runs = {run(Side::Bid, 10, 7, t, t + 500)};
  ASSERT_TRUE(store.write("AAPL", aapl).ok());
  ASSERT_TRUE(store.write("MSFT", msft).ok());
  StoreResult<Records> read_aapl = store.read("AAPL", t, t + 1000);
  StoreResult<Records> read_msft = store.read("MSFT", t, t + 1000);
  StoreResult<Records> read_none = store.read("IBM", t, t + 1000);
  ASSERT_TRUE(read_aapl.ok() && read_msft.ok() && read_none.ok());
  EXPECT_EQ(read_aapl->runs.size(), 2u);
  EXPECT_EQ(read_msft->runs, msft.runs);
  // A symbol never written is no error: the read succeeds and is empty.
  EXPECT_TRUE(read_none->empty());
}

// Records around a window of [kDay0 + 63 min, kDay0 + 73 min): pieces begin at 60 and 70.
struct WindowCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  RunRecord stored;
  std::optional<RunRecord> read;  // as the window gives it back
};

class StoreWindow : public ::testing::TestWithParam<WindowCase> {};

// Neither end of the window falls on a piece boundary, so a read that works by whole pieces shows:
// 63 lies in the piece 60 to 70, and 73 in the piece 70 to 80.
constexpr int64_t kFrom = kDay0 + 63 * kMinute;
constexpr int64_t kTo = kDay0 + 73 * kMinute;

TEST_P(StoreWindow, RunsOverlappingTheWindowOnly) {
  TempDir dir;
  Store store = open_ok(dir.path() / "h.sqlite3");
  Records records;
  records.runs.push_back(GetParam().stored);
  ASSERT_TRUE(store.write("AAPL", records).ok());
  StoreResult<Records> read = store.read("AAPL", kFrom, kTo);
  ASSERT_TRUE(read.ok()) << read.error();
  if (GetParam().read) {
    ASSERT_EQ(read->runs.size(), 1u);
    EXPECT_EQ(read->runs[0], *GetParam().read);
  } else {
    EXPECT_TRUE(read->runs.empty());
  }
}

// In minutes after kDay0, began_long_before is stored from 33 to 74, cut at 40, 50, 60 and 70. The
// window touches the pieces 60 to 70 and 70 to 74, which come back joined as 60 to 74, that is
// kFrom - 3 to kTo + 1. ends_long_after runs from 64 to 98; its pieces 64 to 70 and 70 to 80 are
// read, giving an end of kTo + 7. Runs that only touch the window, ending at kFrom or beginning at
// kTo, do not overlap it.
INSTANTIATE_TEST_SUITE_P(
    HistoryStore, StoreWindow,
    ::testing::Values(
        WindowCase{"inside", run(Side::Bid, 5, 9, kFrom + 1000, kFrom + 2000),
                   run(Side::Bid, 5, 9, kFrom + 1000, kFrom + 2000)},
        WindowCase{"ends_at_from", run(Side::Bid, 5, 9, kFrom - 2000, kFrom), std::nullopt},
        WindowCase{"begins_at_to", run(Side::Ask, 5, 9, kTo, kTo + 10), std::nullopt},
        WindowCase{"ends_before", run(Side::Bid, 5, 9, kFrom - 9000, kFrom - 10), std::nullopt},
        // Open at `from`, begun in the same piece: given whole.
        WindowCase{"began_just_before", run(Side::Bid, 5, 9, kFrom - 2 * kMinute, kFrom + 10),
                   run(Side::Bid, 5, 9, kFrom - 2 * kMinute, kFrom + 10)},
        // Open at `from` after half an hour: given from the start of its piece at `from`, its
        // pieces joined again.
        WindowCase{"began_long_before", run(Side::Ask, 5, 9, kFrom - 30 * kMinute, kTo + kMinute),
                   run(Side::Ask, 5, 9, kFrom - 3 * kMinute, kTo + kMinute)},
        // Beyond `to`: given up to the end of its piece at `to`.
        WindowCase{"ends_long_after", run(Side::Bid, 5, 9, kFrom + kMinute, kTo + 25 * kMinute),
                   run(Side::Bid, 5, 9, kFrom + kMinute, kTo + 7 * kMinute)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryStore, QuoteAndHealthInForceAtTheWindowStartComeFirst) {
  TempDir dir;
  Store store = open_ok(dir.path() / "h.sqlite3");
  Records records;
  // A quote holds until the next one, so the window needs the latest one from before its start
  // too. The one at -50 s was already replaced by the one at -20 s and stays out, as does the one
  // after kTo. The missing ask must come back as missing, not as a number.
  records.quotes = {{kFrom - 50'000, 100, 101},
                    {kFrom - 20'000, 100, std::nullopt},  // in force at kFrom
                    {kFrom + 5'000, 99, 102},
                    {kTo + 1, 98, 103}};
  // The same rule for health: the change at -90 s is superseded, the one at -30 s is in force at
  // kFrom.
  records.health = {{kFrom - 90'000, false}, {kFrom - 30'000, true}, {kFrom + 1, false}};
  // A print is a moment, not a state, so none is carried in from before the window: kFrom itself
  // is in, kFrom - 1 and kTo are out.
  records.prints = {{kFrom - 1, 100, 5, Aggressor::Sell},
                    {kFrom, 100, 6, Aggressor::Buy},
                    {kFrom, 101, 7, Aggressor::Between},  // same time: kept in written order
                    {kTo - 1, 102, 8, Aggressor::Buy},
                    {kTo, 102, 9, Aggressor::Buy}};
  ASSERT_TRUE(store.write("AAPL", records).ok());
  StoreResult<Records> read = store.read("AAPL", kFrom, kTo);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->quotes, (std::vector<QuoteRecord>{{kFrom - 20'000, 100, std::nullopt},
                                                    {kFrom + 5'000, 99, 102}}));
  EXPECT_EQ(read->health, (std::vector<HealthRecord>{{kFrom - 30'000, true}, {kFrom + 1, false}}));
  EXPECT_EQ(read->prints, (std::vector<PrintRecord>{{kFrom, 100, 6, Aggressor::Buy},
                                                    {kFrom, 101, 7, Aggressor::Between},
                                                    {kTo - 1, 102, 8, Aggressor::Buy}}));
}

// Every record of each listed day (hours after its midnight), for one symbol.
Records day_records(int64_t day_start) {
  Records records;
  // The prune test compares whole vectors with what is read back, so the records must stand here
  // in the order the store returns them.
  records.runs.push_back(run(Side::Bid, 7, 1, day_start, day_start + kMinute));
  // The last moments of the day: a run up to midnight, pieces never cross it.
  records.runs.push_back(run(Side::Ask, 8, 2, day_start + kDayMs - 90'000, day_start + kDayMs));
  // The last millisecond of the day; with the health record one millisecond after the start, it
  // would land in a neighbouring day if the day's limits were off.
  records.prints.push_back({day_start + kDayMs - 1, 7, 3, Aggressor::Buy});
  records.quotes.push_back({day_start + 12 * 60 * kMinute, 7, 8});
  records.health.push_back({day_start + 1, true});
  return records;
}

TEST(HistoryStore, PruneKeepsTheNewestDaysThatHoldRecords) {
  TempDir dir;
  const auto file = dir.path() / "h.sqlite3";
  Store store = open_ok(file);
  // AAPL on days 0, 3 and 9; MSFT on days 7 and 9: the days with records are 0, 3, 7 and 9.
  for (int day : {0, 3, 9})
    ASSERT_TRUE(store.write("AAPL", day_records(kDay0 + day * kDayMs)).ok());
  for (int day : {7, 9}) ASSERT_TRUE(store.write("MSFT", day_records(kDay0 + day * kDayMs)).ok());
  // A day's rows: two runs of one piece each, a print, a quote and a health record.
  constexpr int64_t kPerDay = 5;
  // Five days written with two runs each. It confirms that no run was split into more rows, which
  // the count of five rows a day below relies on.
  ASSERT_EQ(query_integer(file, "SELECT count(*) FROM runs"), 5 * 2);

  // Four days hold records over both symbols together, so keeping four deletes nothing.
  StoreResult<int64_t> none = store.prune(4);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, 0);

  // Days are counted over all symbols, and empty days do not count. By the calendar, the newest
  // two would be 8 and 9 and MSFT would lose day 7. Days 0 and 3 go, both AAPL's: 2 * 5 = 10 rows.
  StoreResult<int64_t> deleted = store.prune(2);  // keeps days 7 and 9
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 2 * kPerDay);
  // The window reaches a day beyond the records on both sides, so anything left of days 0 and 3
  // would show up in the comparisons.
  StoreResult<Records> aapl = store.read("AAPL", kDay0 - kDayMs, kDay0 + 10 * kDayMs);
  ASSERT_TRUE(aapl.ok());
  Records day9 = day_records(kDay0 + 9 * kDayMs);
  EXPECT_EQ(aapl->prints, day9.prints);
  EXPECT_EQ(aapl->quotes, day9.quotes);
  EXPECT_EQ(aapl->health, day9.health);
  EXPECT_EQ(aapl->runs, day9.runs);
  StoreResult<Records> msft = store.read("MSFT", kDay0 - kDayMs, kDay0 + 10 * kDayMs);
  ASSERT_TRUE(msft.ok());
  EXPECT_EQ(msft->prints.size(), 2u);
  EXPECT_EQ(query_text(file, "PRAGMA quick_check"), "ok");
}

TEST(HistoryStore, PruneOfADayOfManySlices) {
  TempDir dir;
  const auto file = dir.path() / "h.sqlite3";
  Store store = open_ok(file);
  Records old_day;
  // A step of 7 minutes is shorter than a ten-minute piece, so no such stretch of the day is
  // without a print. The prune has to clear and count all of them, not just the first or last.
  for (int64_t t = kDay0; t < kDay0 + kDayMs; t += 7 * kMinute) {
    old_day.prints.push_back({t, 1, 1, Aggressor::Buy});
  }
  ASSERT_TRUE(store.write("AAPL", old_day).ok());
  ASSERT_TRUE(store.write("AAPL", day_records(kDay0 + kDayMs)).ok());
  StoreResult<int64_t> deleted = store.prune(1);
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, static_cast<int64_t>(old_day.prints.size()));
  // The one print left is that of the newer day.
  EXPECT_EQ(query_integer(file, "SELECT count(*) FROM prints"), 1);
}

// Files that are not a store of ours, or not one this build may write: refused, untouched.
struct ForeignCase {
  const char* name;
  // Writes the file at the given path before the store ever sees it.
  std::function<void(const std::filesystem::path&)> make;
  StoreFailure failure;
};

// Works on SQLite directly, without the store, so the file keeps the default journal mode and has
// no -wal file beside it. It returns void because the ASSERT macros need that.
void make_sqlite(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class ForeignFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFile, IsRefusedAndLeftAsItWas) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  GetParam().make(file);
  // Compared byte for byte after the refusal. The store therefore has to judge the marks before it
  // changes anything: merely switching a database to WAL rewrites its header.
  const std::string before = file_bytes(file);
  StoreResult<Store> store = Store::open(file);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.kind(), GetParam().failure) << store.error();
  // The message must name the file, so that whoever reads it knows which one was refused.
  EXPECT_NE(store.error().find(file.string()), std::string::npos) << store.error();
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(
    HistoryStore, ForeignFile,
    ::testing::Values(
        ForeignCase{"text", [](const auto& f) { write_bytes(f, std::string(5000, 'x')); },
                    StoreFailure::NotOurs},
        ForeignCase{"another_programs_database",
                    [](const auto& f) {
                      // A sound SQLite database with a table of its own and no application id set:
                      // being readable is not enough to be taken as a store.
                      make_sqlite(f,
                                  "CREATE TABLE notes (body TEXT); "
                                  "INSERT INTO notes VALUES ('keep me');");
                    },
                    StoreFailure::NotOurs},
        ForeignCase{"another_application_id",
                    [](const auto& f) { make_sqlite(f, "PRAGMA application_id = 7;"); },
                    StoreFailure::NotOurs},
        ForeignCase{"newer_schema",
                    [](const auto& f) {
                      // The application id is the store's own, so only the schema version, one too
                      // high, can be the reason. That is why the answer is Newer and not NotOurs.
                      const std::string sql =
                          "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
                          "; PRAGMA user_version = " + std::to_string(kStoreSchemaVersion + 1) +
                          "; CREATE TABLE runs (x INTEGER);";
                      make_sqlite(f, sql.c_str());
                    },
                    StoreFailure::Newer}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryStore, DamagedFileIsRefusedAndNotRepaired) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  {
    Store store = open_ok(file);
    Records records;
    // Enough rows to grow the file past the two pages' worth of bytes required below.
    for (int i = 0; i < 2000; ++i) records.prints.push_back({kDay0 + i, i, i, Aggressor::Buy});
    ASSERT_TRUE(store.write("AAPL", records).ok());
  }
  // Checkpointed into the file by the last close; now its schema page is overwritten.
  ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  std::string bytes = file_bytes(file);
  ASSERT_GT(bytes.size(), 8192u);
  // The first 100 bytes are SQLite's file header, which also holds the application id and user
  // version. They are left intact, so the file still passes as a store of ours and the failure is
  // Damaged, not NotOurs.
  for (std::size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  write_bytes(file, bytes);

  StoreResult<Store> store = Store::open(file);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.kind(), StoreFailure::Damaged) << store.error();
  EXPECT_EQ(file_bytes(file), bytes);
}

TEST(HistoryStore, FolderThatCannotBeMade) {
  TempDir dir;
  // A regular file in the middle of the path stops the folders from being made whoever runs the
  // test, root included, so no change of user is needed here.
  write_bytes(dir.path() / "plain", "a file where the folder should be");
  StoreResult<Store> store = Store::open(dir.path() / "plain" / "quire" / "history.sqlite3");
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.kind(), StoreFailure::Unwritable) << store.error();
}

// Permissions do not hold for root: the child that tries becomes nobody first.
TEST(HistoryStore, ReadOnlyFolderAndFile) {
  TempDir dir;
  const auto folder = dir.path() / "ro";
  std::filesystem::create_directory(folder);
  const auto existing = dir.path() / "rofile";
  std::filesystem::create_directory(existing);
  { Store store = open_ok(existing / "history.sqlite3"); }
  const std::string before = file_bytes(existing / "history.sqlite3");
  using std::filesystem::perms;
  // Others get search permission on the parent, so that the child can reach the two folders.
  // Without it the open would fail here, before the permissions under test came into play.
  std::filesystem::permissions(dir.path(),
                               perms::owner_all | perms::others_exec | perms::group_exec);
  std::filesystem::permissions(
      folder, perms::owner_read | perms::owner_exec | perms::others_read | perms::others_exec);
  // The file stays readable for everyone: what is missing is only the right to write it, or to
  // create files beside it once its folder is closed too.
  std::filesystem::permissions(existing / "history.sqlite3",
                               perms::owner_read | perms::others_read | perms::group_read);
  std::filesystem::permissions(
      existing, perms::owner_read | perms::owner_exec | perms::others_read | perms::others_exec);
  for (const auto& file : {folder / "history.sqlite3", existing / "history.sqlite3"}) {
    const int status = in_child(
        [&] {
          StoreResult<Store> store = Store::open(file);
          // Only an exit status gets back from the child, so the kind of failure travels as a
          // number, and an open that succeeds as 0.
          return store.ok() ? 0 : exit_code(store.kind());
        },
        true);
    EXPECT_EQ(status, exit_code(StoreFailure::Unwritable)) << file;
  }
  EXPECT_EQ(file_bytes(existing / "history.sqlite3"), before);
}

// A full disk, as the file size limit makes it: the batch that does not fit fails as a whole,
// and what was written before stays readable.
TEST(HistoryStore, FullDiskFailsTheBatchAndKeepsTheFileSound) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  { Store store = open_ok(file); }
  // The size limit and the signal setting hold for a whole process, and a lowered hard limit
  // cannot be raised again without privilege. The child takes them, and the parent can check the
  // file unhindered.
  const int status = in_child([&] {
    // By default SIGXFSZ kills the process that writes past the limit. Ignored, the write fails
    // with an error instead, which the store can report.
    std::signal(SIGXFSZ, SIG_IGN);
    StoreResult<Store> store = Store::open(file);
    if (!store) return 2;
    const rlim_t limit = 256 * 1024;
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 3;
    // The loop offers 500,000 prints, more than 256 KiB could hold at even one byte each, so a
    // batch has to fail before it ends. Status 4 would mean that none did.
    for (int batch = 0; batch < 1000; ++batch) {
      Records records;
      for (int i = 0; i < 500; ++i) {
        records.prints.push_back({kDay0 + batch * 1000 + i, batch, i, Aggressor::Sell});
      }
      StoreResult<void> written = store->write("AAPL", records);
      if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return exit_code(written.kind());
      }
    }
    return 4;
  });
  EXPECT_EQ(status, exit_code(StoreFailure::Full));
  EXPECT_EQ(query_text(file, "PRAGMA quick_check"), "ok");
  const int64_t prints = query_integer(file, "SELECT count(*) FROM prints");
  EXPECT_GT(prints, 0);
  // Each batch has 500 prints, so any remainder would be part of a batch that was not rolled back.
  EXPECT_EQ(prints % 500, 0) << "a batch was written in part";
  Store again = open_ok(file);
  StoreResult<Records> read = again.read("AAPL", kDay0, kDay0 + 10'000'000);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(static_cast<int64_t>(read->prints.size()), prints);
}

// Two processes writing at once, as two windows do: one on the same symbol as the other, one
// on its own; the file stays sound and holds every batch. The child is forked before this
// process opens the file, so that no connection crosses the fork.
TEST(HistoryStore, TwoWritersOnOneFile) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  constexpr int kBatches = 60;
  // The number of batches that failed.
  auto writer = [&](const std::string& symbol, int64_t offset) {
    // Each writer opens its own store in its own process. A failed open counts as all batches
    // failed, so it cannot pass for success.
    StoreResult<Store> store = Store::open(file);
    if (!store) return kBatches;
    int failed = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
      Records records;
      // With offsets 0 and 500 and 50 prints a millisecond apart, the two writers interleave in
      // every second without sharing a time.
      const int64_t t = kDay0 + offset + batch * 1000;
      for (int i = 0; i < 50; ++i) records.prints.push_back({t + i, i, 1, Aggressor::Buy});
      // Price, side, size and start are the same for both writers, so on the same symbol they
      // extend one and the same run.
      records.runs.push_back(run(Side::Bid, 42, 10, kDay0, t + 1000));  // one run, growing
      if (!store->write(symbol, records)) ++failed;
    }
    return failed;
  };
  for (const char* second : {"AAPL", "MSFT"}) {
    const pid_t child = fork();
    // _exit ends the child without running the exit handlers and buffered output it inherited from
    // the test program. An exit status keeps only eight bits, so the count is capped to keep it
    // from wrapping round to 0.
    if (child == 0) _exit(std::min(writer(second, 500), 100));
    ASSERT_GT(child, 0);
    EXPECT_EQ(writer("AAPL", 0), 0) << second;
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << second << ": " << status;
  }
  EXPECT_EQ(query_text(file, "PRAGMA integrity_check"), "ok");
  // Two rounds of two writers, 60 batches of 50 each: 12,000. The AAPL writer of this process
  // stores the same prints in both rounds, and they count twice: unlike runs, prints handed again
  // are not merged.
  EXPECT_EQ(query_integer(file, "SELECT count(*) FROM prints"), 4 * kBatches * 50);
  Store store = open_ok(file);
  StoreResult<Records> aapl = store.read("AAPL", kDay0, kDay0 + kDayMs);
  ASSERT_TRUE(aapl.ok());
  ASSERT_EQ(aapl->runs.size(), 1u);
  // The latest end comes from the child of the first round: its last batch starts at 500 + 59 *
  // 1000 and ends the run 1000 later, at 60,500. The second round hands AAPL's run again with ends
  // up to 60,000 only, which must not shorten it.
  EXPECT_EQ(aapl->runs[0].to_ms, kDay0 + 500 + kBatches * 1000);
}

}  // namespace
}  // namespace quire::history::test
