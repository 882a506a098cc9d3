// The store's writer thread: what it is handed reaches the file, a held store makes it drop
// the oldest batches and say so once, a store that fails is said once and then left alone, and
// the ground start_store refuses gets one WARN line each.

#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "quire/history_writer.hpp"
#include "quire/log.hpp"
#include "store_fixture.hpp"

namespace quire::history::test {
namespace {

using quire::test::LogCapture;

// Gives each print its own time and key, one millisecond apart: prints_at(t, 10) covers t to t +
// 9. Callers space their batches wider than that, so no two batches share a time and counts and
// minimums over t_ms come out exact.
Records prints_at(int64_t t, int count) {
  Records records;
  for (int i = 0; i < count; ++i) records.prints.push_back({t + i, 100 + i, 1, Aggressor::Buy});
  return records;
}

// Another process's write transaction, held open until released.
class HeldLock {
 public:
  // BEGIN IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would put it off until the
  // first write, and this connection makes none, so nothing would be held up.
  explicit HeldLock(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Clearing the pointer lets a test release early and the destructor call this again without
  // closing the connection twice.
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  // Covers a test that an ASSERT ends early. In the test below the lock is declared after the
  // writer, so it is let go before the writer is destroyed.
  ~HeldLock() { release(); }

 private:
  sqlite3* db_ = nullptr;
};

TEST(HistoryWriter, WritesWhatItIsHandedAndReadsItBack) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  // Capturing starts before start_store, so the check for no messages at the end covers the
  // opening as well as the writes.
  LogCapture log(std::string(log::kHistory));
  std::unique_ptr<StoreWriter> writer = start_store(file, 5);
  ASSERT_NE(writer, nullptr);
  for (int batch = 0; batch < 5; ++batch) writer->put("AAPL", prints_at(kDay0 + batch * 1000, 10));
  // put only hands a batch over, so the file is counted after the wait.
  writer->wait_written();
  EXPECT_EQ(query_integer(file, "SELECT count(*) FROM prints"), 50);

  std::mutex m;
  std::condition_variable done;
  std::optional<StoreResult<Records>> got;
  // The end of the range is left out: batches 2 and 3 give 20 prints, while batch 4, whose first
  // print is exactly at kDay0 + 4000, gives none. The callback refers to locals of this test, so
  // the test must not go on before it has run.
  writer->read("AAPL", kDay0 + 2000, kDay0 + 4000, [&](StoreResult<Records> read) {
    std::lock_guard lock(m);
    got.emplace(std::move(read));
    // Notified with the mutex still held, so the waiting test cannot return and destroy the
    // condition variable during this call.
    done.notify_all();
  });
  std::unique_lock lock(m);
  // The predicate also covers a callback that ran before this wait began, and spurious wakeups.
  done.wait(lock, [&] { return got.has_value(); });
  ASSERT_TRUE(got->ok()) << got->error();
  EXPECT_EQ((*got)->prints.size(), 20u);
  EXPECT_TRUE(writer->storing());
  EXPECT_TRUE(log.messages().empty());
}

// The writer is held by another process's transaction while a hundred batches come, ten records
// of room: the oldest go, and one WARN line counts them once the writer gets through.
TEST(HistoryWriter, FullQueueDropsTheOldestAndSaysItOnce) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  StoreResult<Store> store = Store::open(file);
  ASSERT_TRUE(store.ok()) << store.error();
  LogCapture log(std::string(log::kHistory));
  StoreWriter writer(std::move(store).value(), 5, 10);
  HeldLock held(file);
  writer.put("AAPL", prints_at(kDay0, 1));
  // Taken by the writer, which now waits for the lock.
  while (writer.waiting() > 0) std::this_thread::yield();
  constexpr int kBatches = 100;
  for (int batch = 1; batch < kBatches; ++batch)
    writer.put("AAPL", prints_at(kDay0 + batch * 10, 1));
  EXPECT_EQ(writer.waiting(), 10u);
  // 99 batches of one record follow the first; ten fit, so 89 are dropped, the number the WARN
  // line must give.
  EXPECT_EQ(writer.dropped(), static_cast<uint64_t>(kBatches - 1 - 10));
  // Must come before wait_written, which would otherwise wait on a lock this same thread holds.
  held.release();
  writer.wait_written();

  EXPECT_EQ(query_integer(file, "SELECT count(*) FROM prints"), 1 + 10);
  // The newest ten and the first, which was on its way.
  const std::string newest = "SELECT min(t_ms) FROM prints WHERE t_ms > " + std::to_string(kDay0);
  // Batches 90 to 99 are left, so the oldest is at 90 * 10 = 900 ms. The query skips the first
  // batch, which lies at kDay0 itself.
  EXPECT_EQ(query_integer(file, newest.c_str()) - kDay0, (kBatches - 10) * 10);
  const std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "89 history records dropped: the store was not taking them");
}

TEST(HistoryWriter, FailedStoreIsSaidOnceAndNotAskedAgain) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  StoreResult<Store> store = Store::open(file);
  ASSERT_TRUE(store.ok()) << store.error();
  LogCapture log(std::string(log::kHistory));
  StoreWriter writer(std::move(store).value(), 5);
  // Another program takes the table away: every write now fails for good.
  {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, "DROP INDEX prints_by_time; DROP TABLE prints;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  for (int batch = 0; batch < 3; ++batch) {
    writer.put("AAPL", prints_at(kDay0 + batch * 10, 2));
    // Waiting in each round makes three separate rounds of work, so a line logged per failure
    // would show up as more than one. It also shows that the wait ends when nothing can be stored.
    writer.wait_written();
  }
  EXPECT_FALSE(writer.storing());
  const std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the history is kept in memory only from now on"), std::string::npos)
      << lines[0];
}

TEST(HistoryWriter, DeletesTheOldDaysOnItsOwn) {
  TempDir dir;
  const auto file = dir.path() / "history.sqlite3";
  StoreResult<Store> store = Store::open(file);
  ASSERT_TRUE(store.ok()) << store.error();
  // Written before the writer exists, as the store is moved into it. With two days kept, the 4
  // prints of day 0 go and the 8 of days 2 and 3 stay.
  for (int day : {0, 2, 3})
    ASSERT_TRUE(store->write("AAPL", prints_at(kDay0 + day * kDayMs, 4)).ok());
  LogCapture log(std::string(log::kHistory));
  StoreWriter writer(std::move(store).value(), 2, kMaxWaitingRecords, std::chrono::milliseconds(0));
  // Far past the usual few milliseconds: the prune runs on the writer's thread in its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (query_integer(file, "SELECT count(*) FROM prints") != 8 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked again because the loop also ends at the deadline, and then this is what fails.
  EXPECT_EQ(query_integer(file, "SELECT count(*) FROM prints"), 8);
  const std::string oldest = "SELECT min(t_ms) FROM prints";
  EXPECT_EQ(query_integer(file, oldest.c_str()), kDay0 + 2 * kDayMs);
  writer.wait_written();
  std::vector<std::string> lines;
  // The deletion can be seen in the file before its line is logged, so the log is polled too, up
  // to the same deadline.
  while ((lines = log.messages()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("4 records of days before the newest 2 deleted"), std::string::npos)
      << lines[0];
}

// make lays out the bad ground in an empty folder and returns the path to open; says is a piece of
// the expected reason. name becomes part of the test's name, where GoogleTest takes only letters,
// digits and underscores.
struct GroundCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path&)> make;  // gives the file
  const char* says;
};

class BadGround : public ::testing::TestWithParam<GroundCase> {};

TEST_P(BadGround, OneWarnLineAndNoWriter) {
  TempDir dir;
  const std::filesystem::path file = GetParam().make(dir.path());
  // Read after make has run, so the last check shows that the refusal left the file as it was.
  const std::string before = file_bytes(file);
  LogCapture log(std::string(log::kHistory));
  EXPECT_EQ(start_store(file, 5), nullptr);
  const std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 matches only at the start, so this checks the line's prefix.
  EXPECT_EQ(lines[0].rfind("History store " + file.string() + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().says), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("; the history is kept in memory only"), std::string::npos) << lines[0];
  EXPECT_EQ(file_bytes(file), before);
}

INSTANTIATE_TEST_SUITE_P(
    HistoryWriter, BadGround,
    ::testing::Values(GroundCase{"not_a_database",
                                 [](const std::filesystem::path& d) {
                                   write_bytes(d / "h.sqlite3", std::string(8192, '\x7f'));
                                   return d / "h.sqlite3";
                                 },
                                 "not a database"},
                      GroundCase{"newer",
                                 [](const std::filesystem::path& d) {
                                   {
                                     // The inner scope closes the store before a second connection
                                     // changes its version.
                                     StoreResult<Store> store = Store::open(d / "h.sqlite3");
                                     EXPECT_TRUE(store.ok());
                                   }
                                   sqlite3* db = nullptr;
                                   sqlite3_open((d / "h.sqlite3").c_str(), &db);
                                   // SQLite keeps user_version in the file for the application and
                                   // makes no use of it itself, so the file remains a valid
                                   // database and only the store's own check can refuse it.
                                   sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr,
                                                nullptr);
                                   sqlite3_close(db);
                                   return d / "h.sqlite3";
                                 },
                                 "newer Quire"},
                      GroundCase{"no_folder",
                                 [](const std::filesystem::path& d) {
                                   // A regular file stands where the parent folder should be, so
                                   // creating that folder fails whatever rights the test runs
                                   // with.
                                   write_bytes(d / "quire", "a file, not a folder");
                                   return d / "quire" / "h.sqlite3";
                                 },
                                 "cannot create the folder"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quire::history::test
