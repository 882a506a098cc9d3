// The history recorder at the busy feed, an hour of it simulated faster than real time: the
// simulator's own market model takes 1000 random changes a second (its --rate 1000) and a print
// every 20 ms (--trade-rate 50); every 100 ms the first 10 rows a side (quire's --ibkr-rows 10)
// are sampled as the depth relay samples the book. Reports what the recorder holds after the
// hour (its own count and the heap's), and how long open_history's snapshot takes to build
// with the hour recorded: the columns, their JSON tree and its text. Last, what the depth relay
// spends on its beat for the history (the book's sample and its push into the inbox): how long
// a depth row arriving meanwhile waits.
//
//   bench_history [minutes]          (default 60)
//   bench_history --live PORT SECONDS
//
// --live confirms the simulated figures with the real engine: it connects to a gateway (the
// simulator, `quire-gateway-sim --port PORT --rate 1000 --trade-rate 50 --seed 1`) on the
// loopback host as the window would, records for SECONDS and prints the recorder's size each
// minute, to set beside the simulated run of the same minutes.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quire/book.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/history_json.hpp"
#include "quire/gui/history_task.hpp"
#include "quire/history.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/shell/commands.hpp"
#include "sim_feed.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kStart = 1'767'139'200'000;
using quire::bench::kBeatMs;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class QuietShell : public quire::shell::Shell {
 public:
  quire::Status emit(std::string_view, std::string) override { return {}; }
  bool has_window(std::string_view) override { return true; }
  quire::Status set_title(std::string_view, std::string) override { return {}; }
  quire::Status set_always_on_top(std::string_view, bool) override { return {}; }
  quire::Status close(std::string_view) override { return {}; }
  quire::rt::Task<quire::Result<int>> resize_by(std::string, int) override { co_return 0; }
};

int live(uint16_t port, int seconds) {
  quire::rt::Runtime runtime(2);
  quire::Args args;
  args.host = "127.0.0.1";
  args.port = port;
  auto state = quire::gui::make_app_state(args);
  auto shell = std::make_shared<QuietShell>();
  quire::rt::TaskHandle recording =
      quire::rt::spawn(runtime.executor(), quire::gui::history_background(shell, state));
  quire::Status connected = quire::rt::block_on(
      runtime.executor(), quire::gui::connect_inner(shell, state, std::string("AAPL")));
  if (!connected) {
    std::fprintf(stderr, "connect failed: %s\n", connected.error().c_str());
    return 1;
  }
  const auto size_now = [&] {
    auto desk = quire::rt::block_on(runtime.executor(), state->history.lock());
    return desk->histories.bytes();
  };
  for (int s = 60; s <= seconds; s += 60) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::printf("live, %3d min: recorder %.2f MB by its own count\n", s / 60, size_now() / 1e6);
    std::fflush(stdout);
  }
  quire::rt::block_on(runtime.executor(), quire::gui::disconnect_inner(state));
  recording.cancel();
  quire::rt::block_on(runtime.executor(), recording.join());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--live") {
    return live(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  const int64_t minutes = argc > 1 ? std::atoll(argv[1]) : 60;
  quire::bench::SimFeed feed = quire::bench::SimFeed::busy(kStart);
  quire::history::Recorder recorder;
  const std::size_t heap_before = mallinfo2().uordblks;
  recorder.restart("AAPL", kStart);

  const Clock::time_point record_start = Clock::now();
  const int64_t beats = minutes * 60'000 / kBeatMs;
  for (int64_t beat = 0; beat < beats; ++beat) {
    const int64_t now = kStart + beat * kBeatMs;
    if (beat > 0 && beat % 600 == 0 && beat / 600 <= 5) {
      std::printf("simulated, %3lld min: recorder %.2f MB by its own count\n",
                  static_cast<long long>(beat / 600), recorder.bytes() / 1e6);
    }
    feed.beat(recorder, now);
  }
  const double record_ms = ms_since(record_start);
  const std::size_t heap_after = mallinfo2().uordblks;
  const int64_t end = kStart + beats * kBeatMs;

  std::printf("simulated %lld min of the busy feed in %.0f ms (%.2f us a beat)\n",
              static_cast<long long>(minutes), record_ms, record_ms * 1000.0 / beats);
  std::printf("recorder: %.1f MB by its own count, heap in use +%.1f MB, whole from %+.0f s\n",
              recorder.bytes() / 1e6, (heap_after - heap_before) / 1e6,
              (*recorder.complete_from() - end) / 1000.0);

  // open_history with the hour recorded: columns of 1 s and of 200 ms over the hour, and of
  // 100 ms over five minutes.
  struct Ask {
    int64_t span_s;
    int64_t column_ms;
  };
  for (const Ask ask : {Ask{3600, 1000}, Ask{3600, 3000}, Ask{3600, 200}, Ask{300, 100}}) {
    const std::size_t count = static_cast<std::size_t>(ask.span_s * 1000 / ask.column_ms);
    const int64_t first = end - static_cast<int64_t>(count - 1) * ask.column_ms;
    double best_columns = 1e18;
    double best_json = 1e18;
    double best_text = 1e18;
    std::size_t bytes = 0;
    for (int rep = 0; rep < 5; ++rep) {
      Clock::time_point t0 = Clock::now();
      quire::gui::HistorySnapshot snapshot;
      snapshot.columns = recorder.columns(first, ask.column_ms, count, end);
      best_columns = std::min(best_columns, ms_since(t0));
      t0 = Clock::now();
      nlohmann::ordered_json tree = quire::gui::to_json(snapshot);
      best_json = std::min(best_json, ms_since(t0));
      t0 = Clock::now();
      const std::string text = quire::shell::reply_text(tree);
      best_text = std::min(best_text, ms_since(t0));
      bytes = text.size();
    }
    std::printf(
        "snapshot %4lld s / %4lld ms: %6zu columns, %6.1f MB of JSON; columns %6.1f ms, tree "
        "%6.1f ms, text %6.1f ms (best of 5)\n",
        static_cast<long long>(ask.span_s), static_cast<long long>(ask.column_ms), count,
        bytes / 1e6, best_columns, best_json, best_text);
  }

  // The relay's share: a book of `rows` rows a side over four venues, sampled and handed over.
  for (const int rows : {10, 50}) {
    quire::DepthBook book("AAPL");
    const char* venues[] = {"NSDQ", "ARCA", "BATS", "EDGX"};
    for (int i = 0; i < rows; ++i) {
      book.apply({i, venues[i % 4], quire::DepthOperation::Insert, quire::Side::Bid,
                  189.12 - 0.01 * (i / 2), 100 + i});
      book.apply({i, venues[i % 4], quire::DepthOperation::Insert, quire::Side::Ask,
                  189.14 + 0.01 * (i / 2), 100 + i});
    }
    quire::gui::HistoryInbox inbox;
    constexpr int kReps = 20000;
    const Clock::time_point t0 = Clock::now();
    for (int rep = 0; rep < kReps; ++rep) {
      inbox.book(kStart + rep, quire::history::sample_book(book));
      if (rep % 100 == 99) (void)inbox.take();
    }
    std::printf("relay's beat, %2d rows a side: sample and push %.2f us\n", rows,
                ms_since(t0) * 1000.0 / kReps);
  }
  return 0;
}
