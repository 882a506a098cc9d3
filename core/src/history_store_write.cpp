// Writing a batch of records: one transaction, runs cut into pieces at kRunPieceMs.

#include <algorithm>
#include <utility>

#include "history_store_db.hpp"
#include "quire/history.hpp"

namespace quire::history {
namespace {

int side_code(Side side) { return side == Side::Ask ? 1 : 0; }

// Cuts one run at multiples of kRunPieceMs and passes each piece to the upsert on its own; the
// first failure stops the loop and is returned, leaving the earlier pieces to the caller's
// transaction.
StoreResult<void> write_run(sqlite3* db, sqlite3_stmt* upsert, int64_t symbol,
                            const RunRecord& run) {
  // Times past kMaxTime are taken as that bound, as the recorder does; so the pieces of even a
  // made-up run stay countable and every sum below stays within int64.
  const int64_t from = std::clamp(run.from_ms, -kMaxTime, kMaxTime);
  const int64_t to = std::clamp(run.to_ms, -kMaxTime, kMaxTime);
  // A run that is empty, reversed or wholly past one bound after clamping writes nothing and
  // counts as success.
  if (to <= from) return {};
  for (int64_t piece = from; piece < to;) {
    // Pieces end on multiples of the piece length, not at a fixed distance from the start: with a
    // length of 1000, a run from 1500 to 3200 becomes 1500-2000, 2000-3000 and 3000-3200.
    const int64_t end = std::min(to, store::floor_to(piece, kRunPieceMs) + kRunPieceMs);
    sqlite3_bind_int64(upsert, 1, symbol);
    sqlite3_bind_int64(upsert, 2, piece);
    sqlite3_bind_int(upsert, 3, side_code(run.side));
    sqlite3_bind_int64(upsert, 4, run.key);
    sqlite3_bind_int64(upsert, 5, run.size);
    sqlite3_bind_int64(upsert, 6, end);
    if (StoreResult<void> done = store::run(db, upsert, "writing a run"); !done) return done;
    piece = end;
  }
  return {};
}

void bind_optional(sqlite3_stmt* stmt, int index, std::optional<int64_t> value) {
  if (value) {
    sqlite3_bind_int64(stmt, index, *value);
  } else {
    // SQLite keeps bindings when a statement is reset, so without an explicit null a missing key
    // would repeat the previous quote's.
    sqlite3_bind_null(stmt, index);
  }
}

}  // namespace

StoreResult<void> Store::write(std::string_view symbol, const Records& records) {
  if (records.empty()) return {};
  Impl& s = *impl_;
  sqlite3* db = s.db.get();
  StoreResult<store::Transaction> tx = store::Transaction::begin(db);
  if (!tx) return std::move(tx).take_error();
  StoreResult<std::optional<int64_t>> id = s.symbol_id(symbol, true);
  if (!id) return std::move(id).take_error();
  // One star opens the result, the other the optional, so symbol_id must yield an id whenever its
  // second argument is true.
  const int64_t symbol_id = **id;
  for (const RunRecord& run : records.runs) {
    if (StoreResult<void> done = write_run(db, s.upsert_run.get(), symbol_id, run); !done) {
      return done;
    }
  }
  sqlite3_stmt* print = s.add_print.get();
  for (const PrintRecord& p : records.prints) {
    sqlite3_bind_int64(print, 1, symbol_id);
    sqlite3_bind_int64(print, 2, p.t_ms);
    sqlite3_bind_int64(print, 3, p.key);
    sqlite3_bind_int64(print, 4, p.size);
    // Stores the enum's own number, not side_code as runs do, so renumbering Side would change
    // what new rows mean.
    sqlite3_bind_int(print, 5, static_cast<int>(p.side));
    if (StoreResult<void> done = store::run(db, print, "writing a print"); !done) return done;
  }
  sqlite3_stmt* quote = s.add_quote.get();
  for (const QuoteRecord& q : records.quotes) {
    sqlite3_bind_int64(quote, 1, symbol_id);
    sqlite3_bind_int64(quote, 2, q.t_ms);
    bind_optional(quote, 3, q.bid_key);
    bind_optional(quote, 4, q.ask_key);
    if (StoreResult<void> done = store::run(db, quote, "writing a quote"); !done) return done;
  }
  sqlite3_stmt* health = s.add_health.get();
  for (const HealthRecord& h : records.health) {
    sqlite3_bind_int64(health, 1, symbol_id);
    sqlite3_bind_int64(health, 2, h.t_ms);
    sqlite3_bind_int(health, 3, h.live ? 1 : 0);
    if (StoreResult<void> done = store::run(db, health, "writing a health record"); !done) {
      return done;
    }
  }
  // Reached only after every record went through; each early return above skips the commit.
  return tx->commit();
}

}  // namespace quire::history
