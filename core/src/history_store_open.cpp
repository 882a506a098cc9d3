// Opening the store: its file's place, the checks that a file is ours and of a schema we know,
// and the schema itself.

#include <cstdlib>
#include <system_error>
#include <utility>

#include "history_store_db.hpp"

namespace quire::history {
namespace {

using store::Db;
using store::exec;
using store::prepare;

// Sides are 0 (bid) and 1 (ask), a print's aggressor -1 (sell), 0 (between) or 1 (buy), live 0
// or 1: SQLite keeps these small integers in the row's header alone.
constexpr const char* kSchema = R"sql(
CREATE TABLE symbols (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
) STRICT;
CREATE TABLE runs (
  symbol_id INTEGER NOT NULL REFERENCES symbols (id),
  from_ms INTEGER NOT NULL,
  side INTEGER NOT NULL,
  key INTEGER NOT NULL,
  size INTEGER NOT NULL,
  to_ms INTEGER NOT NULL,
  PRIMARY KEY (symbol_id, from_ms, side, key)
) STRICT, WITHOUT ROWID;
CREATE TABLE prints (
  symbol_id INTEGER NOT NULL REFERENCES symbols (id),
  t_ms INTEGER NOT NULL,
  key INTEGER NOT NULL,
  size INTEGER NOT NULL,
  side INTEGER NOT NULL
) STRICT;
CREATE INDEX prints_by_time ON prints (symbol_id, t_ms);
CREATE TABLE quotes (
  symbol_id INTEGER NOT NULL REFERENCES symbols (id),
  t_ms INTEGER NOT NULL,
  bid_key INTEGER,
  ask_key INTEGER
) STRICT;
CREATE INDEX quotes_by_time ON quotes (symbol_id, t_ms);
CREATE TABLE health (
  symbol_id INTEGER NOT NULL REFERENCES symbols (id),
  t_ms INTEGER NOT NULL,
  live INTEGER NOT NULL
) STRICT;
CREATE INDEX health_by_time ON health (symbol_id, t_ms);
)sql";

StoreResult<int64_t> pragma_integer(sqlite3* db, const char* sql, std::string_view doing) {
  StoreResult<store::Stmt> stmt = prepare(db, sql);
  if (!stmt) return std::move(stmt).take_error();
  StoreResult<std::optional<int64_t>> value = store::one_integer(db, stmt->get(), doing);
  if (!value) return std::move(value).take_error();
  return value->value_or(0);
}

// Whether the file is an empty database (true), or ours and of the schema this build knows
// (false); an error for anything else.
StoreResult<bool> check_ours(sqlite3* db) {
  // Reading the header is the first read: a file that is not a database fails here, before
  // anything was written to it.
  StoreResult<int64_t> id = pragma_integer(db, "PRAGMA application_id", "reading the file");
  if (!id) return std::move(id).take_error();
  StoreResult<int64_t> version = pragma_integer(db, "PRAGMA user_version", "reading the file");
  if (!version) return std::move(version).take_error();
  StoreResult<int64_t> objects =
      pragma_integer(db, "SELECT count(*) FROM sqlite_schema", "reading the schema");
  if (!objects) return std::move(objects).take_error();
  const bool empty = *id == 0 && *version == 0 && *objects == 0;
  if (empty) return true;
  if (*id != kStoreApplicationId) {
    return make_error(StoreFailure::NotOurs, "the file is a database of another program");
  }
  if (*version > kStoreSchemaVersion) {
    return make_error(StoreFailure::Newer, "the file was written by a newer Quire (schema " +
                                               std::to_string(*version) + ", this one knows " +
                                               std::to_string(kStoreSchemaVersion) + ")");
  }
  if (*version != kStoreSchemaVersion) {
    return make_error(StoreFailure::NotOurs,
                      "the file holds schema " + std::to_string(*version) + ", never written");
  }
  return false;
}

// Makes an empty file ours, or checks that a file is ours and of a schema this build knows.
// Runs in a write transaction so that two processes opening a new file do not both create it.
StoreResult<void> adopt(sqlite3* db) {
  StoreResult<bool> empty = check_ours(db);
  if (!empty) return std::move(empty).take_error();
  if (!*empty) return {};
  StoreResult<store::Transaction> tx = store::Transaction::begin(db);
  if (!tx) return std::move(tx).take_error();
  // Another process may have made it ours since the first look.
  StoreResult<int64_t> again =
      pragma_integer(db, "SELECT count(*) FROM sqlite_schema", "reading the schema");
  if (!again) return std::move(again).take_error();
  if (*again > 0) {
    StoreResult<void> done = tx->commit();
    if (!done) return done;
    return adopt(db);
  }
  const std::string stamp = "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
                            "; PRAGMA user_version = " + std::to_string(kStoreSchemaVersion) + ";";
  for (StoreResult<void> step :
       {exec(db, kSchema, "creating the tables"), exec(db, stamp.c_str(), "marking the file")}) {
    if (!step) return step;
  }
  return tx->commit();
}

struct Prepared {
  store::Stmt Store::Impl::*member;
  const char* sql;
};

constexpr Prepared kStatements[] = {
    {&Store::Impl::find_symbol, "SELECT id FROM symbols WHERE name = ?1"},
    {&Store::Impl::add_symbol, "INSERT INTO symbols (name) VALUES (?1)"},
    {&Store::Impl::upsert_run,
     "INSERT INTO runs (symbol_id, from_ms, side, key, size, to_ms) VALUES (?1, ?2, ?3, ?4, ?5, "
     "?6) "
     "ON CONFLICT DO UPDATE SET size = excluded.size, to_ms = excluded.to_ms "
     "WHERE excluded.to_ms >= runs.to_ms"},
    {&Store::Impl::add_print,
     "INSERT INTO prints (symbol_id, t_ms, key, size, side) VALUES (?1, ?2, ?3, ?4, ?5)"},
    {&Store::Impl::add_quote,
     "INSERT INTO quotes (symbol_id, t_ms, bid_key, ask_key) VALUES (?1, ?2, ?3, ?4)"},
    {&Store::Impl::add_health, "INSERT INTO health (symbol_id, t_ms, live) VALUES (?1, ?2, ?3)"},
    {&Store::Impl::read_runs,
     "SELECT side, key, size, from_ms, to_ms FROM runs WHERE symbol_id = ?1 AND from_ms >= ?2 "
     "AND from_ms < ?3 AND to_ms > ?4 ORDER BY from_ms"},
    {&Store::Impl::read_prints,
     "SELECT t_ms, key, size, side FROM prints WHERE symbol_id = ?1 AND t_ms >= ?2 AND t_ms < ?3 "
     "ORDER BY t_ms, rowid"},
    {&Store::Impl::read_quotes,
     "SELECT t_ms, bid_key, ask_key FROM quotes WHERE symbol_id = ?1 AND t_ms >= ?2 AND t_ms < ?3 "
     "ORDER BY t_ms, rowid"},
    {&Store::Impl::quote_before,
     "SELECT t_ms, bid_key, ask_key FROM quotes WHERE symbol_id = ?1 AND t_ms < ?2 "
     "ORDER BY t_ms DESC, rowid DESC LIMIT 1"},
    {&Store::Impl::read_health,
     "SELECT t_ms, live FROM health WHERE symbol_id = ?1 AND t_ms >= ?2 AND t_ms < ?3 "
     "ORDER BY t_ms, rowid"},
    {&Store::Impl::health_before,
     "SELECT t_ms, live FROM health WHERE symbol_id = ?1 AND t_ms < ?2 "
     "ORDER BY t_ms DESC, rowid DESC LIMIT 1"},
    // Each min() and max() is one seek of its table's key or time index.
    {&Store::Impl::oldest,
     "SELECT min(t) FROM ("
     "SELECT min(from_ms) AS t FROM runs WHERE symbol_id = ?1 UNION ALL "
     "SELECT min(t_ms) FROM prints WHERE symbol_id = ?1 UNION ALL "
     "SELECT min(t_ms) FROM quotes WHERE symbol_id = ?1 UNION ALL "
     "SELECT min(t_ms) FROM health WHERE symbol_id = ?1)"},
    // A piece ends by the multiple of ?2 after its start, so the run that ends last began
    // within ?2 of the latest start.
    {&Store::Impl::newest,
     "SELECT max(t) FROM ("
     "SELECT max(to_ms) AS t FROM runs WHERE symbol_id = ?1 AND from_ms >= "
     "(SELECT max(from_ms) FROM runs WHERE symbol_id = ?1) - ?2 UNION ALL "
     "SELECT max(t_ms) + 1 FROM prints WHERE symbol_id = ?1)"},
};

StoreError with_file(StoreError error, const std::filesystem::path& file) {
  error.text = file.string() + ": " + error.text;
  return error;
}

StoreResult<void> prepare_all(Store::Impl& impl) {
  for (const Prepared& prepared : kStatements) {
    StoreResult<store::Stmt> stmt = prepare(impl.db.get(), prepared.sql);
    if (!stmt) return std::move(stmt).take_error();
    impl.*prepared.member = std::move(stmt).value();
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> default_store_file() {
  std::filesystem::path base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && std::filesystem::path(data_home).is_absolute()) {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !std::filesystem::path(home).is_absolute()) return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "quire" / "history.sqlite3";
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
// Impl declares its statements after the connection, so they are finalised before it closes.
Store::~Store() = default;

const std::filesystem::path& Store::file() const { return impl_->file; }

StoreResult<Store> Store::open_read_only(const std::filesystem::path& file) {
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  impl->db.reset(raw);
  sqlite3* db = impl->db.get();
  if (rc != SQLITE_OK) return with_file(store::db_error(db, rc, "cannot open"), file);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kStoreBusyTimeoutMs);
  StoreResult<bool> empty = check_ours(db);
  if (!empty) return with_file(std::move(empty).take_error(), file);
  if (*empty)
    return make_error(StoreFailure::NotOurs, file.string() + ": the file holds no history");
  if (StoreResult<void> ready = prepare_all(*impl); !ready) {
    return with_file(std::move(ready).take_error(), file);
  }
  return Store(std::move(impl));
}

StoreResult<Store> Store::open(const std::filesystem::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    return make_error(StoreFailure::Unwritable,
                      file.string() + ": cannot create the folder: " + ec.message());
  }
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  impl->db.reset(raw);
  sqlite3* db = impl->db.get();
  if (rc != SQLITE_OK) return with_file(store::db_error(db, rc, "cannot open"), file);
  if (sqlite3_db_readonly(db, "main") == 1) {
    return make_error(StoreFailure::Unwritable, file.string() + ": the file is read-only");
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kStoreBusyTimeoutMs);
  if (StoreResult<void> ours = adopt(db); !ours)
    return with_file(std::move(ours).take_error(), file);
  // WAL stays set in the file; asking again costs nothing. A folder without room for the -wal
  // and -shm files beside the database fails here.
  StoreResult<store::Stmt> wal = prepare(db, "PRAGMA journal_mode = WAL");
  if (!wal) return with_file(std::move(wal).take_error(), file);
  const int stepped = sqlite3_step(wal->get());
  const bool in_wal =
      stepped == SQLITE_ROW &&
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(wal->get(), 0))) == "wal";
  wal->reset();
  if (stepped != SQLITE_ROW) {
    return with_file(store::db_error(db, stepped, "cannot switch to WAL"), file);
  }
  if (!in_wal) {
    return make_error(StoreFailure::Unwritable, file.string() + ": cannot switch to WAL");
  }
  // In WAL, NORMAL loses no committed transaction when the program dies, only at a power loss.
  if (StoreResult<void> sync = exec(db, "PRAGMA synchronous = NORMAL", "setting synchronous");
      !sync) {
    return with_file(std::move(sync).take_error(), file);
  }
  if (StoreResult<void> ready = prepare_all(*impl); !ready) {
    return with_file(std::move(ready).take_error(), file);
  }
  return Store(std::move(impl));
}

}  // namespace quire::history
