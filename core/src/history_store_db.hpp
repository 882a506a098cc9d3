#pragma once
// What the store's files share: the SQLite handles as RAII types, its errors as StoreErrors,
// the statements it keeps prepared, and a transaction that rolls back unless committed.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quire/history_store.hpp"

namespace quire::history::store {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// The multiple of `step` at or before `t` (step > 0; t within +-kMaxTime).
inline int64_t floor_to(int64_t t, int64_t step) {
  const int64_t q = t / step;
  return (q * step > t ? q - 1 : q) * step;
}

// SQLite's result code `rc` as an error of ours: "{doing}: {SQLite's message}".
StoreError db_error(sqlite3* db, int rc, std::string_view doing);
StoreFailure failure_of(sqlite3* db, int rc);

StoreResult<Stmt> prepare(sqlite3* db, std::string_view sql);
StoreResult<void> exec(sqlite3* db, const char* sql, std::string_view doing);

// Steps a statement that gives no rows, then resets it for the next use.
StoreResult<void> run(sqlite3* db, sqlite3_stmt* stmt, std::string_view doing);

// The first column of the first row of `stmt` as an integer, nullopt for no row or NULL;
// resets the statement.
StoreResult<std::optional<int64_t>> one_integer(sqlite3* db, sqlite3_stmt* stmt,
                                                std::string_view doing);

// BEGIN IMMEDIATE: takes the write lock at once (waiting up to the busy timeout), so that a
// transaction never fails half way for a lock another process holds.
class Transaction {
 public:
  static StoreResult<Transaction> begin(sqlite3* db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  StoreResult<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The four tables that hold records, each with its symbol and time columns.
struct RecordTable {
  const char* name;
  const char* time;
};
inline constexpr RecordTable kRecordTables[] = {
    {"runs", "from_ms"}, {"prints", "t_ms"}, {"quotes", "t_ms"}, {"health", "t_ms"}};

}  // namespace quire::history::store

namespace quire::history {

struct Store::Impl {
  std::filesystem::path file;
  store::Db db;
  std::unordered_map<std::string, int64_t> symbol_ids;

  store::Stmt find_symbol;
  store::Stmt add_symbol;
  store::Stmt upsert_run;
  store::Stmt add_print;
  store::Stmt add_quote;
  store::Stmt add_health;
  store::Stmt read_runs;
  store::Stmt read_prints;
  store::Stmt read_quotes;
  store::Stmt quote_before;
  store::Stmt read_health;
  store::Stmt health_before;
  store::Stmt oldest;
  store::Stmt newest;

  // The symbol's id, added when `add` and absent; nullopt when absent and not added.
  StoreResult<std::optional<int64_t>> symbol_id(std::string_view symbol, bool add);
};

}  // namespace quire::history
