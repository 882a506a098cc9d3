// Reading one symbol's window back as records.

#include <algorithm>
#include <map>
#include <utility>

#include "history_store_db.hpp"
#include "quire/history.hpp"

namespace quire::history {
namespace {

std::optional<int64_t> optional_column(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt, column);
}

void bind_window(sqlite3_stmt* stmt, int64_t symbol, int64_t from, int64_t to) {
  sqlite3_bind_int64(stmt, 1, symbol);
  sqlite3_bind_int64(stmt, 2, from);
  sqlite3_bind_int64(stmt, 3, to);
}

// Calls `row` for each row of `stmt`, then resets it.
template <class Row>
StoreResult<void> each_row(sqlite3* db, sqlite3_stmt* stmt, std::string_view doing, Row row) {
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return store::db_error(db, rc, doing);
  return {};
}

QuoteRecord quote_of(sqlite3_stmt* stmt) {
  return QuoteRecord{sqlite3_column_int64(stmt, 0), optional_column(stmt, 1),
                     optional_column(stmt, 2)};
}

HealthRecord health_of(sqlite3_stmt* stmt) {
  return HealthRecord{sqlite3_column_int64(stmt, 0), sqlite3_column_int(stmt, 1) != 0};
}

// A state that changes over time (quotes, health): the one in force at `from` (`before`, one row
// at most), then the changes in [from, to) (`window`).
template <class Record, class Of>
StoreResult<void> read_changes(sqlite3* db, sqlite3_stmt* before, sqlite3_stmt* window,
                               int64_t symbol, int64_t from, int64_t to, std::string_view doing,
                               Of of, std::vector<Record>& out) {
  sqlite3_bind_int64(before, 1, symbol);
  sqlite3_bind_int64(before, 2, from);
  const auto add = [&](sqlite3_stmt* row) { out.push_back(of(row)); };
  if (StoreResult<void> read = each_row(db, before, doing, add); !read) return read;
  bind_window(window, symbol, from, to);
  return each_row(db, window, doing, add);
}

}  // namespace

StoreResult<Records> Store::read(std::string_view symbol, int64_t from_ms, int64_t to_ms) {
  Records records;
  if (to_ms <= from_ms) return records;
  Impl& s = *impl_;
  sqlite3* db = s.db.get();
  StoreResult<std::optional<int64_t>> id = s.symbol_id(symbol, false);
  if (!id) return std::move(id).take_error();
  if (!*id) return records;
  const int64_t symbol_id = **id;
  // One snapshot for all four tables, so a batch another connection commits meanwhile is read
  // whole or not at all.
  if (StoreResult<void> begun = store::exec(db, "BEGIN", "starting a read"); !begun)
    return std::move(begun).take_error();
  struct EndRead {
    sqlite3* db;
    ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } end_read{db};

  // A piece never crosses a multiple of kRunPieceMs, so one that is open at from_ms began at or
  // after the multiple at or before it.
  const int64_t first_piece =
      store::floor_to(std::clamp(from_ms, -kMaxTime, kMaxTime), kRunPieceMs);
  sqlite3_stmt* runs = s.read_runs.get();
  bind_window(runs, symbol_id, first_piece, to_ms);
  sqlite3_bind_int64(runs, 4, from_ms);
  // The pieces of one run join up again: per side and key, the run read last if it ends on a
  // multiple of kRunPieceMs.
  std::map<std::pair<int, int64_t>, std::size_t> ends_on_multiple;
  StoreResult<void> read_runs = each_row(db, runs, "reading runs", [&](sqlite3_stmt* row) {
    RunRecord run{sqlite3_column_int(row, 0) == 1 ? Side::Ask : Side::Bid,
                  sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 2),
                  sqlite3_column_int64(row, 3), sqlite3_column_int64(row, 4)};
    // Only a piece that begins on a multiple can continue one, and only one that ends on a
    // multiple can be continued: the rest need no look-up.
    const std::pair<int, int64_t> at{sqlite3_column_int(row, 0), run.key};
    if (run.from_ms % kRunPieceMs == 0) {
      auto seen = ends_on_multiple.find(at);
      if (seen != ends_on_multiple.end()) {
        RunRecord& before = records.runs[seen->second];
        if (before.to_ms == run.from_ms && before.size == run.size) {
          before.to_ms = run.to_ms;
          if (run.to_ms % kRunPieceMs != 0) ends_on_multiple.erase(seen);
          return;
        }
      }
    }
    if (run.to_ms % kRunPieceMs == 0) ends_on_multiple[at] = records.runs.size();
    records.runs.push_back(run);
  });
  if (!read_runs) return std::move(read_runs).take_error();

  sqlite3_stmt* prints = s.read_prints.get();
  bind_window(prints, symbol_id, from_ms, to_ms);
  StoreResult<void> read_prints = each_row(db, prints, "reading prints", [&](sqlite3_stmt* row) {
    records.prints.push_back(PrintRecord{sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1),
                                         sqlite3_column_int64(row, 2),
                                         static_cast<Aggressor>(sqlite3_column_int(row, 3))});
  });
  if (!read_prints) return std::move(read_prints).take_error();

  // The quote and the health in force at from_ms come first.
  StoreResult<void> quotes =
      read_changes(db, s.quote_before.get(), s.read_quotes.get(), symbol_id, from_ms, to_ms,
                   "reading quotes", quote_of, records.quotes);
  if (!quotes) return std::move(quotes).take_error();
  StoreResult<void> health =
      read_changes(db, s.health_before.get(), s.read_health.get(), symbol_id, from_ms, to_ms,
                   "reading health", health_of, records.health);
  if (!health) return std::move(health).take_error();
  return records;
}

StoreResult<std::optional<StoredSpan>> Store::span(std::string_view symbol) {
  Impl& s = *impl_;
  sqlite3* db = s.db.get();
  StoreResult<std::optional<int64_t>> id = s.symbol_id(symbol, false);
  if (!id) return std::move(id).take_error();
  if (!*id) return std::optional<StoredSpan>();
  sqlite3_bind_int64(s.oldest.get(), 1, **id);
  StoreResult<std::optional<int64_t>> oldest =
      store::one_integer(db, s.oldest.get(), "reading the oldest time");
  if (!oldest) return std::move(oldest).take_error();
  if (!*oldest) return std::optional<StoredSpan>();
  sqlite3_bind_int64(s.newest.get(), 1, **id);
  sqlite3_bind_int64(s.newest.get(), 2, kRunPieceMs);
  StoreResult<std::optional<int64_t>> newest =
      store::one_integer(db, s.newest.get(), "reading the newest time");
  if (!newest) return std::move(newest).take_error();
  return std::optional<StoredSpan>(StoredSpan{**oldest, *newest});
}

}  // namespace quire::history
