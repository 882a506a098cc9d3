#include "history_store_db.hpp"

#include <cerrno>
#include <utility>

namespace quire::history::store {

StoreFailure failure_of(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return StoreFailure::Unwritable;
    case SQLITE_FULL:
      return StoreFailure::Full;
    case SQLITE_NOTADB:
      return StoreFailure::NotOurs;
    case SQLITE_CORRUPT:
      return StoreFailure::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreFailure::Busy;
    case SQLITE_IOERR: {
      // A file size limit or a full disk can also end a write part way; SQLite does not always
      // keep the errno of that write, so a failed write counts as a full disk.
      if (rc == SQLITE_IOERR_WRITE) return StoreFailure::Full;
      const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      if (err == EFBIG || err == ENOSPC || err == EDQUOT) return StoreFailure::Full;
      if (err == EROFS || err == EACCES || err == EPERM) return StoreFailure::Unwritable;
      return StoreFailure::Other;
    }
    default:
      return StoreFailure::Other;
  }
}

StoreError db_error(sqlite3* db, int rc, std::string_view doing) {
  // The connection's message is the one of its last call; a handle that failed to open still
  // has one, and without a handle the code's own text must do.
  const char* why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return make_error(failure_of(db, rc), std::string(doing) + ": " + why);
}

StoreResult<Stmt> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return db_error(db, rc, "preparing a statement");
  return stmt;
}

StoreResult<void> exec(sqlite3* db, const char* sql, std::string_view doing) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return db_error(db, rc, doing);
  return {};
}

StoreResult<void> run(sqlite3* db, sqlite3_stmt* stmt, std::string_view doing) {
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return db_error(db, rc, doing);
  return {};
}

StoreResult<std::optional<int64_t>> one_integer(sqlite3* db, sqlite3_stmt* stmt,
                                                std::string_view doing) {
  const int rc = sqlite3_step(stmt);
  std::optional<int64_t> value;
  if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return db_error(db, rc, doing);
  return value;
}

StoreResult<Transaction> Transaction::begin(sqlite3* db) {
  StoreResult<void> begun = exec(db, "BEGIN IMMEDIATE", "starting a transaction");
  if (!begun) return std::move(begun).take_error();
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

StoreResult<void> Transaction::commit() {
  sqlite3* db = std::exchange(db_, nullptr);
  StoreResult<void> done = exec(db, "COMMIT", "committing");
  // A failed COMMIT may leave the transaction open (SQLITE_BUSY); it must not outlive us.
  if (!done && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return done;
}

}  // namespace quire::history::store

namespace quire::history {

StoreResult<std::optional<int64_t>> Store::Impl::symbol_id(std::string_view symbol, bool add) {
  const std::string name(symbol);
  if (auto known = symbol_ids.find(name); known != symbol_ids.end()) return {known->second};
  sqlite3_bind_text(find_symbol.get(), 1, name.data(), static_cast<int>(name.size()),
                    SQLITE_TRANSIENT);
  StoreResult<std::optional<int64_t>> found =
      store::one_integer(db.get(), find_symbol.get(), "looking up the symbol");
  if (!found || (!*found && !add)) return found;
  if (!*found) {
    sqlite3_bind_text(add_symbol.get(), 1, name.data(), static_cast<int>(name.size()),
                      SQLITE_TRANSIENT);
    StoreResult<void> added = store::run(db.get(), add_symbol.get(), "adding the symbol");
    if (!added) return std::move(added).take_error();
    // Not cached: the transaction that added it may yet roll back.
    return {std::optional<int64_t>(sqlite3_last_insert_rowid(db.get()))};
  }
  symbol_ids.emplace(name, **found);
  return found;
}

}  // namespace quire::history
