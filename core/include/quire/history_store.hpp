#pragma once
// The history on disk: one SQLite database of runs, prints, quotes and health per symbol, in
// WAL mode so that a reader never waits for the writer and a crash of the program loses no
// committed transaction. A Store is one connection; use it from one thread at a time (the
// writer thread owns the program's). Times are Unix milliseconds (UTC), prices price keys.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quire/history_records.hpp"
#include "quire/result.hpp"

namespace quire::history {

// "QuiR": tells our databases from every other SQLite file.
inline constexpr int32_t kStoreApplicationId = 0x51756952;
// The schema this build writes; a file with a higher user_version was written by a newer build.
inline constexpr int32_t kStoreSchemaVersion = 1;
// A run is kept as pieces that never cross a multiple of this (Unix time, so also UTC days): a
// window's read then seeks to at most one piece before it, and a day is deleted whole.
inline constexpr int64_t kRunPieceMs = 600'000;
inline constexpr int64_t kDayMs = 86'400'000;
// How long a writer waits for another process's transaction before it gives up on a batch.
inline constexpr int kStoreBusyTimeoutMs = 5'000;

enum class StoreFailure {
  Unwritable,  // the folder or file cannot be written (read-only, no such folder, permission)
  Full,        // the disk or the file size limit is reached, or the disk refused a write
  NotOurs,     // not a database, or another program's
  Newer,       // written by a newer build: a schema this one does not know
  Damaged,     // a database of ours that SQLite finds corrupt
  Busy,        // another process held the database past the busy timeout
  Other,
};
using StoreError = KindedError<StoreFailure>;
template <class T>
using StoreResult = Result<T, StoreError>;

// `$XDG_DATA_HOME/quire/history.sqlite3`, with `~/.local/share` for an XDG_DATA_HOME that is
// unset, empty or not absolute; nullopt without a usable HOME either.
std::optional<std::filesystem::path> default_store_file();

// The times a symbol's stored records reach: from the oldest record of any kind to the end of
// the newest run or print (none when only quotes or health were stored).
struct StoredSpan {
  int64_t oldest_ms = 0;
  std::optional<int64_t> newest_ms;

  friend bool operator==(const StoredSpan&, const StoredSpan&) = default;
};

class Store {
 public:
  // Opens the database at `file`, creating it and its folder when absent. A file that is not
  // ours, or is of a newer schema, is left exactly as it was.
  static StoreResult<Store> open(const std::filesystem::path& file);
  // Opens an existing database of ours for reading only: a second connection beside the one
  // that writes, which WAL lets read while a batch is written. write() and prune() fail on it.
  static StoreResult<Store> open_read_only(const std::filesystem::path& file);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // All of `records` in one transaction, or nothing. Runs already stored (same side, key and
  // from_ms) take the later to_ms and its size.
  StoreResult<void> write(std::string_view symbol, const Records& records);

  // What overlaps [from_ms, to_ms): runs that end after from_ms and begin before to_ms (a run
  // that began long before from_ms is given from the start of its piece at from_ms, one that
  // ends long after to_ms up to the end of its piece at to_ms), prints in the
  // window, and the quote and health record in force at from_ms followed by those in the
  // window. Each list in time order.
  StoreResult<Records> read(std::string_view symbol, int64_t from_ms, int64_t to_ms);

  // What the store holds of `symbol`: nullopt when nothing. A few index look-ups, whatever the
  // store holds.
  StoreResult<std::optional<StoredSpan>> span(std::string_view symbol);

  // Deletes every record of the UTC days before the newest `days` days that hold any record
  // (all symbols together). Gives the number of rows deleted. `days` at least 1.
  StoreResult<int64_t> prune(int days);

  const std::filesystem::path& file() const;

  struct Impl;

 private:
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quire::history
