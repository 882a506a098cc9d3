// Deleting whole UTC days beyond the newest ones that hold records.

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "history_store_db.hpp"
#include "quire/history.hpp"

namespace quire::history {
namespace {

using store::kRecordTables;
using store::Stmt;

// A day's delete is cut into slices of this much time, each its own transaction, so that
// another process's writer never waits long behind it.
constexpr int64_t kPruneSliceMs = 3'600'000;

struct TableStatements {
  Stmt latest_before;  // max(time) of a symbol before ?2
  Stmt earliest_from;  // min(time) of a symbol at or after ?2
  Stmt remove;         // a symbol's rows in [?2, ?3)
};

StoreResult<std::vector<TableStatements>> prepare_tables(sqlite3* db) {
  std::vector<TableStatements> tables;
  for (const store::RecordTable& table : kRecordTables) {
    const std::string name = table.name;
    const std::string time = table.time;
    const std::string where = " WHERE symbol_id = ?1 AND " + time;
    TableStatements statements;
    for (auto [member, sql] :
         {std::pair{&TableStatements::latest_before,
                    "SELECT max(" + time + ") FROM " + name + where + " < ?2"},
          std::pair{&TableStatements::earliest_from,
                    "SELECT min(" + time + ") FROM " + name + where + " >= ?2"},
          std::pair{&TableStatements::remove,
                    "DELETE FROM " + name + where + " >= ?2 AND " + time + " < ?3"}}) {
      StoreResult<Stmt> stmt = store::prepare(db, sql);
      if (!stmt) return std::move(stmt).take_error();
      statements.*member = std::move(stmt).value();
    }
    tables.push_back(std::move(statements));
  }
  return tables;
}

// Over all tables: the latest time before `before` (pick max) or the earliest at or after
// `from` (pick min), nullopt when no table has one.
StoreResult<std::optional<int64_t>> seek(sqlite3* db, std::vector<TableStatements>& tables,
                                         Stmt TableStatements::*which, int64_t symbol,
                                         int64_t bound, bool latest) {
  std::optional<int64_t> best;
  for (TableStatements& table : tables) {
    sqlite3_stmt* stmt = (table.*which).get();
    sqlite3_bind_int64(stmt, 1, symbol);
    sqlite3_bind_int64(stmt, 2, bound);
    StoreResult<std::optional<int64_t>> found = store::one_integer(db, stmt, "finding old days");
    if (!found) return found;
    if (*found && (!best || (latest ? **found > *best : **found < *best))) best = *found;
  }
  return best;
}

StoreResult<std::vector<int64_t>> symbol_ids(sqlite3* db) {
  StoreResult<Stmt> stmt = store::prepare(db, "SELECT id FROM symbols");
  if (!stmt) return std::move(stmt).take_error();
  std::vector<int64_t> ids;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    ids.push_back(sqlite3_column_int64(stmt->get(), 0));
  }
  if (rc != SQLITE_DONE) return store::db_error(db, rc, "listing the symbols");
  return ids;
}

}  // namespace

StoreResult<int64_t> Store::prune(int days) {
  sqlite3* db = impl_->db.get();
  const std::size_t keep = static_cast<std::size_t>(std::max(days, 1));
  StoreResult<std::vector<TableStatements>> prepared = prepare_tables(db);
  if (!prepared) return std::move(prepared).take_error();
  std::vector<TableStatements>& tables = *prepared;
  StoreResult<std::vector<int64_t>> symbols = symbol_ids(db);
  if (!symbols) return std::move(symbols).take_error();

  // The newest `keep` days of each symbol, found a day at a time from the newest down, so
  // that only as many index seeks are made as days are kept.
  std::set<int64_t, std::greater<>> newest;
  for (int64_t symbol : *symbols) {
    int64_t before = std::numeric_limits<int64_t>::max();
    for (std::size_t found = 0; found < keep; ++found) {
      StoreResult<std::optional<int64_t>> latest =
          seek(db, tables, &TableStatements::latest_before, symbol, before, true);
      if (!latest) return std::move(latest).take_error();
      if (!*latest) break;
      before = store::floor_to(std::clamp(**latest, -kMaxTime, kMaxTime), kDayMs);
      newest.insert(before);
    }
  }
  // Fewer days than kept: nothing is old. As many: older ones may still hold records.
  if (newest.size() < keep) return int64_t{0};
  const int64_t cutoff = *std::next(newest.begin(), static_cast<std::ptrdiff_t>(keep - 1));

  int64_t deleted = 0;
  for (int64_t symbol : *symbols) {
    int64_t from = std::numeric_limits<int64_t>::min();
    for (;;) {
      StoreResult<std::optional<int64_t>> earliest =
          seek(db, tables, &TableStatements::earliest_from, symbol, from, false);
      if (!earliest) return std::move(earliest).take_error();
      if (!*earliest || **earliest >= cutoff) break;
      // An hour's slice starting at the first record left: empty stretches cost one seek.
      const int64_t lo = **earliest;
      const int64_t hi = lo < cutoff - kPruneSliceMs ? lo + kPruneSliceMs : cutoff;
      StoreResult<store::Transaction> tx = store::Transaction::begin(db);
      if (!tx) return std::move(tx).take_error();
      for (TableStatements& table : tables) {
        sqlite3_stmt* remove = table.remove.get();
        sqlite3_bind_int64(remove, 1, symbol);
        sqlite3_bind_int64(remove, 2, lo);
        sqlite3_bind_int64(remove, 3, hi);
        if (StoreResult<void> done = store::run(db, remove, "deleting old days"); !done) {
          return std::move(done).take_error();
        }
        deleted += sqlite3_changes64(db);
      }
      if (StoreResult<void> done = tx->commit(); !done) return std::move(done).take_error();
      from = hi;
    }
  }
  return deleted;
}

}  // namespace quire::history
