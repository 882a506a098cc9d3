// A step back through the stored days: read_history as the page calls it, on a store that holds
// five days of the busy feed, cold and warm, for a 5-minute and a 60-minute span at points
// across the days, and along a walk back by quarters of the span (the Left key).
//
// The fill simulates each day's regular session (14:30 to 21:00 UTC, 6.5 hours) of the five UTC
// days before today, faster than real time, with the simulator's own market model at the busy
// feed's rates (bench/sim_feed.hpp: 1000 changes a second, a print every 20 ms, the first 10 rows
// a side sampled every 100 ms beat), each session a run of its own that stops at its close, its
// records written through the store's API once a simulated second, as the storing task hands
// them to the writer.
//
//   bench_history_read [--fill] [--days N] [--hours H] [FILE]
//
// FILE (default /tmp/bench-history-read.sqlite3) is filled when absent or with --fill, and
// kept: a window started with XDG_DATA_HOME=DIR on FILE = DIR/quire/history.sqlite3 shows it.
// Cold: a reading connection of its own (SQLite's cache empty) and the file dropped from the
// page cache (posix_fadvise DONTNEED) before the step. Warm: the same step again, median of 5.
// A step is the whole command: the store's span and window read on the reader's thread, the
// columns built there, and the reply's JSON text.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quire/gui/app_state.hpp"
#include "quire/gui/history_json.hpp"
#include "quire/gui/history_read.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/history.hpp"
#include "quire/history_reader.hpp"
#include "quire/history_store.hpp"
#include "quire/history_window.hpp"
#include "quire/history_writer.hpp"
#include "quire/rt/runtime.hpp"
#include "sim_feed.hpp"

namespace {

namespace history = quire::history;
namespace gui = quire::gui;
using Clock = std::chrono::steady_clock;
using quire::bench::kBeatMs;
using quire::bench::SimFeed;

constexpr int64_t kDayMs = history::kDayMs;
constexpr int64_t kOpenMs = (14 * 60 + 30) * 60'000;  // 14:30 UTC

int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The five (or N) sessions of the days before today: their opens.
std::vector<int64_t> session_opens(int days) {
  const int64_t today = unix_ms() / kDayMs * kDayMs;
  std::vector<int64_t> opens;
  for (int d = days; d >= 1; --d) opens.push_back(today - d * kDayMs + kOpenMs);
  return opens;
}

int fill(const std::filesystem::path& file, const std::vector<int64_t>& opens, int64_t session_ms) {
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
  history::StoreResult<history::Store> store = history::Store::open(file);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  const auto t0 = Clock::now();
  std::size_t records = 0;
  for (const int64_t open : opens) {
    SimFeed feed = SimFeed::busy(open);
    history::Recorder recorder;
    recorder.restart("AAPL", open);
    recorder.live(open, true);
    const int64_t beats = session_ms / kBeatMs;
    for (int64_t beat = 0; beat < beats; ++beat) {
      const int64_t now = open + beat * kBeatMs;
      feed.beat(recorder, now);
      const bool last = beat + 1 == beats;
      if ((beat + 1) % 10 != 0 && !last) continue;
      if (last) recorder.stop(now + kBeatMs);
      history::Records taken = recorder.take_unwritten(now + kBeatMs);
      records += history::record_count(taken);
      if (history::StoreResult<void> written = store->write("AAPL", taken); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("filled %s: %zu sessions of %.1f h, %zu records, in %.0f s\n", file.c_str(),
              opens.size(), static_cast<double>(session_ms) / 3.6e6, records, seconds);
  return 0;
}

void drop_from_page_cache(const std::filesystem::path& file) {
  for (const std::string& name : {file.string(), file.string() + "-wal"}) {
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) continue;
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

struct Step {
  double ms = 0;
  std::size_t columns = 0;
  std::size_t bytes = 0;
};

Step step(quire::rt::Runtime& runtime, const std::shared_ptr<gui::AppState>& state, int64_t end,
          int64_t span_seconds, int64_t column_ms) {
  const auto t0 = Clock::now();
  quire::Result<gui::HistorySnapshot> snapshot = quire::rt::block_on(
      runtime.executor(),
      gui::commands::read_history(state, static_cast<uint64_t>(end), span_seconds,
                                  static_cast<uint64_t>(column_ms)));
  Step out;
  if (snapshot) {
    const std::string text = gui::to_json(*snapshot).dump();
    out.columns = snapshot->columns.size();
    out.bytes = text.size();
  }
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return out;
}

std::shared_ptr<history::StoreReader> reader_on(const std::filesystem::path& file) {
  history::StoreResult<history::Store> store = history::Store::open_read_only(file);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    std::exit(1);
  }
  return std::make_shared<history::StoreReader>(std::move(store).value());
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path file = "/tmp/bench-history-read.sqlite3";
  bool refill = false;
  int days = 5;
  double hours = 6.5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fill") {
      refill = true;
    } else if (arg == "--days" && i + 1 < argc) {
      days = std::atoi(argv[++i]);
    } else if (arg == "--hours" && i + 1 < argc) {
      hours = std::atof(argv[++i]);
    } else {
      file = arg;
    }
  }
  const std::vector<int64_t> opens = session_opens(days);
  const auto session_ms = static_cast<int64_t>(hours * 3.6e6);
  if (refill || !std::filesystem::exists(file)) {
    if (int failed = fill(file, opens, session_ms); failed != 0) return failed;
  }
  std::printf("store: %.0f MB\n", static_cast<double>(std::filesystem::file_size(file)) / 1e6);

  quire::rt::Runtime runtime(2);
  quire::Args args;
  args.history_store = false;
  std::shared_ptr<gui::AppState> state = gui::make_app_state(args);
  // Watched now, and nothing of it in memory: every column comes from the store.
  quire::rt::block_on(runtime.executor(), gui::watch_history(state, "AAPL"));

  struct Point {
    const char* name;
    int64_t end;
  };
  const int64_t last = opens.size() - 1;
  const std::vector<Point> points = {
      {"day 1, 70 min after the open", opens[0] + 70 * 60'000},
      {"day 1, the close", opens[0] + session_ms},
      {"day 2, midday", opens[1 % opens.size()] + session_ms / 2},
      {"day 3, 3 h in", opens[2 % opens.size()] + 3 * 3'600'000},
      {"day 4, 30 min after the close", opens[3 % opens.size()] + session_ms + 30 * 60'000},
      {"day 5, an hour in", opens[static_cast<std::size_t>(last)] + 3'600'000},
      {"day 5, the close", opens[static_cast<std::size_t>(last)] + session_ms},
  };
  struct Span {
    int64_t seconds;
    int64_t column_ms;  // about 600 columns, as many as the chart has pixels
  };
  const std::vector<Span> spans = {{300, 500}, {3600, 6000}};
  std::vector<double> cold_all[2];
  std::vector<double> warm_all[2];
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const Span& span = spans[s];
    std::printf("\n%lld-minute span, %lld ms columns:\n", static_cast<long long>(span.seconds / 60),
                static_cast<long long>(span.column_ms));
    for (const Point& p : points) {
      state->history_reader = reader_on(file);
      drop_from_page_cache(file);
      const Step cold = step(runtime, state, p.end, span.seconds, span.column_ms);
      std::vector<double> warm;
      for (int rep = 0; rep < 5; ++rep) {
        warm.push_back(step(runtime, state, p.end, span.seconds, span.column_ms).ms);
      }
      cold_all[s].push_back(cold.ms);
      warm_all[s].push_back(median(warm));
      std::printf("  %-32s cold %7.1f ms  warm %7.1f ms  (%zu columns, %zu kB of JSON)\n", p.name,
                  cold.ms, median(warm), cold.columns, cold.bytes / 1000);
    }
    // Where a warm step's time goes, at day 3's point: the store's read, the columns, the JSON.
    {
      history::StoreResult<history::Store> store = history::Store::open_read_only(file);
      const int64_t end = points[3].end / span.column_ms * span.column_ms;
      const auto count = static_cast<std::size_t>(span.seconds * 1000 / span.column_ms);
      const history::ColumnGrid grid{end - static_cast<int64_t>(count - 1) * span.column_ms,
                                     span.column_ms, count};
      std::vector<double> read_ms, columns_ms, json_ms;
      std::size_t records = 0;
      for (int rep = 0; rep < 5 && store; ++rep) {
        auto t0 = Clock::now();
        history::StoreResult<history::Records> read =
            store->read("AAPL", history::read_from(grid, std::nullopt), grid.last_end());
        read_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!read) break;
        records = history::record_count(*read);
        t0 = Clock::now();
        gui::HistorySnapshot snapshot;
        snapshot.columns = history::stored_columns(*read, grid, std::nullopt);
        columns_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        const std::string text = gui::to_json(snapshot).dump();
        json_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::printf(
          "  day 3's step, warm: read %.1f ms (%zu records), columns %.1f ms, JSON %.1f ms\n",
          median(read_ms), records, median(columns_ms), median(json_ms));
    }
    // Twelve steps back by a quarter of the span from day 3's midday, after a cold start.
    state->history_reader = reader_on(file);
    drop_from_page_cache(file);
    std::vector<double> walk;
    int64_t end = opens[2 % opens.size()] + session_ms / 2;
    for (int k = 0; k < 12; ++k, end -= span.seconds * 250) {
      walk.push_back(step(runtime, state, end, span.seconds, span.column_ms).ms);
    }
    std::printf(
        "  walk back by quarters: first (cold) %.1f ms, the next 11: median %.1f ms, max %.1f ms\n",
        walk.front(), median({walk.begin() + 1, walk.end()}),
        *std::max_element(walk.begin() + 1, walk.end()));
    std::printf("  medians over the points: cold %.1f ms, warm %.1f ms\n", median(cold_all[s]),
                median(warm_all[s]));
  }
  return 0;
}
