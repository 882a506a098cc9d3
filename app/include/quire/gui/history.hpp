#pragma once
// The history view's side of the engine. The relays drop what they see into an inbox that never
// makes them wait; one task of its own moves it into the recorder and, while the view is open,
// sends a "history-column" per column. The commands read the recorder under its lock, so a
// long snapshot holds up that task, never a depth row.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quire/history.hpp"
#include "quire/result.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;

inline constexpr const char* kEventHistoryColumn = "history-column";

// The spans open_history accepts, in seconds.
inline constexpr int64_t kMinHistorySpanSeconds = 1;
inline constexpr int64_t kMaxHistorySpanSeconds = history::kLongestSpanMs / 1000;

// Unix milliseconds now: the history's time.
int64_t unix_ms_now();

struct HistoryTrade {
  double price = 0.0;
  int64_t size = 0;
  history::Aggressor side = history::Aggressor::Between;
};

struct HistoryItem {
  int64_t t = 0;
  std::variant<history::BookSample, HistoryTrade, bool> what;  // bool: whether live
};

// Any thread; every call holds its lock for a few moves at most.
class HistoryInbox {
 public:
  // About a minute of the busy feed's beats and prints; what waits beyond that is the oldest
  // and goes (a book sample is whole, so a lost one only coarsens the picture).
  static constexpr std::size_t kMaxWaiting = 20'000;

  HistoryInbox();
  HistoryInbox(const HistoryInbox&) = delete;
  HistoryInbox& operator=(const HistoryInbox&) = delete;

  // A book sample or a change of liveness rings the recording task; a trade waits for the
  // next beat's sample.
  void book(int64_t t, history::BookSample sample);
  void trade(int64_t t, HistoryTrade trade);
  void live(int64_t t, bool live);

  std::vector<HistoryItem> take();
  void clear();
  // How many items went unrecorded because too many waited.
  uint64_t dropped() const;
  const std::shared_ptr<rt::Bell>& bell() const { return bell_; }

 private:
  void push(HistoryItem item);

  mutable std::mutex mutex_;
  std::deque<HistoryItem> items_;  // guarded by mutex_
  uint64_t dropped_ = 0;           // guarded by mutex_
  std::shared_ptr<rt::Bell> bell_;
};

// What the view asked for with open_history.
struct HistoryView {
  int64_t column_ms = 0;
  int64_t next_end = 0;  // Unix ms: the end of the next column to send
};

struct HistoryDesk {
  explicit HistoryDesk(std::optional<int64_t> big_print) : recorder(big_print) {}
  history::Recorder recorder;
  std::optional<HistoryView> view;
  std::optional<history::Column> last_sent;
};

struct HistorySnapshot {
  std::string symbol;
  uint64_t epoch = 0;
  int64_t column_ms = 0;
  int64_t big_print = 0;
  bool big_print_auto = true;
  // Following the prints: the threshold is this many times their median, as the legend says.
  int64_t big_print_factor = history::kBigPrintFactor;
  std::vector<history::Column> columns;
};

nlohmann::ordered_json to_json(const history::Column& column);
nlohmann::ordered_json to_json(const HistorySnapshot& snapshot);

// Moves what waits in the inbox into the recorder.
void record_waiting(HistoryInbox& inbox, history::Recorder& recorder);

// The recording task: runs until cancelled. While the view is open it sends each column at its
// end, unless it shows what the column before it showed.
rt::Task<void> history_background(shell::AppHandle app, std::shared_ptr<AppState> state);

// From the relays: the book as it stands now, and one print judged against it.
rt::Task<void> record_book(std::shared_ptr<AppState> state);
rt::Task<void> record_trade(std::shared_ptr<AppState> state, double price, int64_t size);

// A new connection to `symbol`: a new, empty history.
rt::Task<void> restart_history(std::shared_ptr<AppState> state, std::string symbol);

namespace commands {

nlohmann::ordered_json view_options(const AppState& state);
// The history of the last `span_seconds` in columns of `column_ms` (rounded up to the depth
// relay's beat), and from then on a "history-column" per column.
rt::Task<Result<HistorySnapshot>> open_history(std::shared_ptr<AppState> state,
                                               int64_t span_seconds, uint64_t column_ms);
rt::Task<void> close_history(std::shared_ptr<AppState> state);
// Lends the history view `by` pixels of width (gives them back when negative) and answers what
// the window's width took (Shell::resize_by).
rt::Task<Result<int>> widen_window(shell::Shell& app, std::string window, int by);

}  // namespace commands

}  // namespace quire::gui
