// The history store at a simulated feed (bench/sim_feed.hpp), an hour of it ending now, faster
// than real time: every second of the feed's time the recorder's unwritten records are taken, as
// the storing task takes them under the history lock, and written in one transaction, as the
// writer thread writes them. Reports what a take costs the worker that holds the lock, what the
// writes cost their thread (CPU time, so another process's load does not count), the file's
// size after the hour, and what a restart's restore costs: the read of the hour and its
// restore into an empty history.
//
//   bench_history_store [busy|demo] [minutes] [--keep FILE]   (default busy 60)
//
// With --keep the store is written to FILE and kept (its folder must exist), e.g. to start a
// window on it: XDG_DATA_HOME=DIR with FILE DIR/quire/history.sqlite3.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quire/history.hpp"
#include "quire/history_store.hpp"
#include "sim_feed.hpp"

namespace {

using quire::bench::kBeatMs;
using quire::bench::SimFeed;
namespace history = quire::history;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double at(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string feed_name = "busy";
  int64_t minutes = 60;
  std::filesystem::path keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (arg == "busy" || arg == "demo") {
      feed_name = arg;
    } else {
      minutes = std::atoll(argv[i]);
    }
  }
  const std::filesystem::path file =
      keep.empty() ? std::filesystem::temp_directory_path() /
                         ("bench-history-store-" + std::to_string(getpid()) + ".sqlite3")
                   : keep;
  std::filesystem::remove(file);
  const int64_t beats = minutes * 60'000 / kBeatMs;
  const int64_t end = unix_ms() / kBeatMs * kBeatMs;
  const int64_t start = end - beats * kBeatMs;
  SimFeed feed = feed_name == "demo" ? SimFeed::demo(start) : SimFeed::busy(start);

  history::Recorder recorder;
  recorder.restart("AAPL", start);
  recorder.live(start, true);
  std::vector<double> take_ms;
  std::vector<double> write_ms;
  std::size_t records = 0;
  {
    history::StoreResult<history::Store> store = history::Store::open(file);
    if (!store) {
      std::fprintf(stderr, "%s\n", store.error().c_str());
      return 1;
    }
    for (int64_t beat = 0; beat < beats; ++beat) {
      const int64_t now = start + beat * kBeatMs;
      feed.beat(recorder, now);
      if ((beat + 1) % 10 != 0) continue;
      double t0 = wall_ms();
      history::Records taken = recorder.take_unwritten(now + kBeatMs);
      take_ms.push_back(wall_ms() - t0);
      records +=
          taken.runs.size() + taken.prints.size() + taken.quotes.size() + taken.health.size();
      t0 = thread_cpu_ms();
      history::StoreResult<void> written = store->write("AAPL", taken);
      write_ms.push_back(thread_cpu_ms() - t0);
      if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
      }
    }
  }  // closed: the WAL goes into the file
  const double seconds = static_cast<double>(beats * kBeatMs) / 1000.0;
  double write_total = 0;
  for (double ms : write_ms) write_total += ms;
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::printf("%s feed, %lld min simulated: %zu records in %zu batches (%.0f a second)\n",
              feed_name.c_str(), static_cast<long long>(minutes), records, write_ms.size(),
              static_cast<double>(records) / seconds);
  std::printf("take under the history lock: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              at(take_ms, 0.5), at(take_ms, 0.99), at(take_ms, 1.0));
  std::printf(
      "write, CPU of its thread: median %.3f ms, p99 %.3f ms, max %.3f ms a batch; "
      "%.3f %% of a core at the feed's pace\n",
      at(write_ms, 0.5), at(write_ms, 0.99), at(write_ms, 1.0),
      write_total / (seconds * 1000.0) * 100.0);
  std::printf("file: %.2f MB, %.1f MB an hour\n", mb, mb * 3600.0 / seconds);

  // A restart: the last hour read back and restored into a history that begins now.
  std::vector<double> read_ms;
  std::vector<double> restore_ms;
  std::size_t read_records = 0;
  for (int rep = 0; rep < 5; ++rep) {
    history::StoreResult<history::Store> store = history::Store::open(file);
    if (!store) return 1;
    double t0 = wall_ms();
    history::StoreResult<history::Records> read =
        store->read("AAPL", end - history::kLongestSpanMs, end + 1);
    read_ms.push_back(wall_ms() - t0);
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().c_str());
      return 1;
    }
    read_records =
        read->runs.size() + read->prints.size() + read->quotes.size() + read->health.size();
    history::Recorder fresh;
    fresh.restart("AAPL", end + 2000);
    t0 = wall_ms();
    fresh.restore(*read);
    restore_ms.push_back(wall_ms() - t0);
  }
  std::printf(
      "restart: read of the last hour %.1f ms (median of 5; %zu records), restore %.1f ms\n",
      at(read_ms, 0.5), read_records, at(restore_ms, 0.5));
  if (keep.empty()) std::filesystem::remove(file);
  return 0;
}
