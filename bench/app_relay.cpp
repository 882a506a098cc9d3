// The depth relay's own costs: CPU used while the book is still, each change carried through
// the channel into the book, and the work of one frame.
//
//   build-app/bin/bench_app_relay --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "quire/gui/app_state.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/gui/relays.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/rt/watch.hpp"

namespace {

using namespace std::chrono_literals;

// Stands in for the real shell so that the benchmarks pay for the relay and not for a window. The
// counters are atomic because the relay emits from the runtime's threads while the benchmark's own
// thread reads them.
class CountingShell : public quire::shell::Shell {
 public:
  quire::Status emit(std::string_view, std::string payload) override {
    bytes += payload.size();
    ++events;
    return {};
  }
  bool has_window(std::string_view) override { return true; }
  quire::Status set_title(std::string_view, std::string) override { return {}; }
  quire::Status set_always_on_top(std::string_view, bool) override { return {}; }
  quire::Status close(std::string_view) override { return {}; }
  quire::rt::Task<quire::Result<int>> resize_by(std::string, int) override { co_return 0; }
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
};

// User plus system time of the whole process, so both runtime workers and the benchmark's thread
// are counted. Only the difference of two calls is of use: it gives the CPU spent between them.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

quire::DepthUpdate row(quire::Side side, int32_t position, double price, int64_t size) {
  return {position, "NSDQ", quire::DepthOperation::Update, side, price, size};
}

// Rows i, i + 50, i + 100 and i + 150 share a price, so 200 rows a side make 50 prices: bids from
// 100.00 down to 99.51, asks from 100.01 up to 100.50. With 50 rows each price has one row.
std::shared_ptr<quire::gui::AppState> filled_state(int rows_per_side) {
  quire::Args args;
  args.host = "127.0.0.1";
  args.depth = 50;
  auto state = quire::gui::make_app_state(args);
  // This runtime serves only to take the lock. The guard is declared after it and so is released
  // first, and the caller gets a book that is no longer locked.
  quire::rt::Runtime rt(2);
  auto book = quire::rt::block_on(rt.executor(), state->book.lock());
  for (int i = 0; i < rows_per_side; ++i) {
    book->apply(row(quire::Side::Bid, i, 100.0 - 0.01 * (i % 50), 100 + i));
    book->apply(row(quire::Side::Ask, i, 100.01 + 0.01 * (i % 50), 100 + i));
  }
  return state;
}

// A still book for ten seconds: the relay should sleep between its beats and draw nothing.
void BM_StillBookCpu(benchmark::State& st) {
  for (auto _ : st) {
    quire::rt::Runtime rt(2);
    auto shell = std::make_shared<CountingShell>();
    auto state = filled_state(200);
    // Nothing is sent, but tx lives to the end of the iteration, which keeps the channel open
    // while the relay is measured.
    auto [tx, rx] = quire::rt::channel<quire::DepthUpdate>(1000);
    auto [stop, stop_rx] = quire::rt::watch(false);
    auto relay = quire::rt::spawn(
        rt.executor(), quire::gui::ibkr_background(shell, state, std::move(rx), stop_rx, 0));
    // Gives the relay time to start, so that its start-up work falls before the first CPU reading.
    std::this_thread::sleep_for(200ms);
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The join comes before the shell, state and runtime go out of scope, so the relay has
    // finished by the time they are destroyed.
    stop.send(true);
    quire::rt::block_on(rt.executor(), relay.join());
    st.SetIterationTime(wall);
    // Scaled to exactly ten seconds, as the sleep may overrun: 5 ms of CPU over 10.01 s is
    // reported as about 4.995.
    st.counters["cpu_ms_per_10s"] = cpu * 1000.0 * 10.0 / wall;
    // Counts events since the relay was spawned, including those of the settling time, not just
    // those of the timed window.
    st.counters["frames"] = static_cast<double>(shell->events.load());
  }
}
// One pass already takes over ten seconds, so the count is fixed. Manual time leaves the fill and
// the shutdown out of the result.
BENCHMARK(BM_StillBookCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Changes sent as fast as the channel takes them, until the book has counted every one.
void BM_UpdateThroughChannel(benchmark::State& st) {
  const int64_t n = st.range(0);
  quire::rt::Runtime rt(2);
  for (auto _ : st) {
    auto shell = std::make_shared<CountingShell>();
    auto state = filled_state(50);
    auto [tx, rx] = quire::rt::channel<quire::DepthUpdate>(1000);
    auto [stop, stop_rx] = quire::rt::watch(false);
    auto relay = quire::rt::spawn(
        rt.executor(), quire::gui::ibkr_background(shell, state, std::move(rx), stop_rx, 0));
    const auto t0 = std::chrono::steady_clock::now();
    quire::rt::block_on(
        rt.executor(),
        [](quire::rt::Sender<quire::DepthUpdate>& out, int64_t count) -> quire::rt::Task<void> {
          for (int64_t i = 0; i < count; ++i) {
            // Bids land on the even positions and asks on the odd ones, as i and i % 50 have the
            // same parity. A position comes round again after 50 changes with another price and
            // size: position 0 gets 100.00 and 100 at i = 0, then 100.01 and 111 at i = 50.
            co_await out.send(row(i % 2 ? quire::Side::Ask : quire::Side::Bid,
                                  static_cast<int32_t>(i % 50), 100.0 + 0.01 * (i % 7),
                                  100 + i % 13));
          }
        }(tx, n));
    // The last send may return while rows are still queued, so the end is read from the book
    // itself. Each poll releases the lock when its coroutine ends, which lets the relay go on
    // applying.
    for (;;) {
      const uint64_t applied = quire::rt::block_on(
          rt.executor(), [](quire::gui::AppState& s) -> quire::rt::Task<uint64_t> {
            auto book = co_await s.book.lock();
            co_return book->update_count;
          }(*state));
      // The fill has already counted 100 rows, 50 a side, so for 200000 changes the loop ends at
      // 200100. Another number of rows in filled_state needs another constant here.
      if (applied >= static_cast<uint64_t>(n + 100)) break;
      std::this_thread::sleep_for(100us);
    }
    // Read before the stop signal, so shutdown is not timed. The polling sleep can add about 100
    // µs after the last row.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(wall);
    st.counters["frames"] = static_cast<double>(shell->events.load());
    stop.send(true);
    quire::rt::block_on(rt.executor(), relay.join());
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_UpdateThroughChannel)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The work of one frame outside the locks' waiting: two aggregations at depth 50 over 200
// rows a side, the statistics and the payload text.
void BM_FrameWork(benchmark::State& st) {
  auto state = filled_state(200);
  quire::rt::Runtime rt(2);
  // Locked once for the whole run; no relay is spawned here, so nothing competes for the book.
  auto book = quire::rt::block_on(rt.executor(), state->book.lock());
  // Kept across iterations, so each frame updates a tracker that already holds the earlier ones.
  quire::MetricsTracker metrics;
  std::size_t bytes = 0;
  for (auto _ : st) {
    quire::gui::DepthUpdatePayload frame;
    frame.bids = quire::DepthBook::aggregate(book->bids, 50, true);
    frame.asks = quire::DepthBook::aggregate(book->asks, 50, false);
    frame.best_bid = book->best_bid();
    frame.best_ask = book->best_ask();
    // The spread exists only when both sides have a best price; here it is 100.01 - 100.00, about
    // 0.01.
    if (frame.best_bid && frame.best_ask) frame.spread = *frame.best_ask - *frame.best_bid;
    frame.update_count = book->update_count;
    const auto snap = metrics.update(frame.bids, frame.asks, frame.best_bid);
    frame.pressure = snap.pressure;
    frame.pressure_z = snap.pressure_z;
    frame.cumulative_delta = snap.cumulative_delta;
    frame.upticks = snap.upticks;
    frame.downticks = snap.downticks;
    std::string text = quire::gui::depth_update_text(frame);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameWork)->Unit(benchmark::kMicrosecond);

// The same payload through the JSON tree, for comparison with the direct text.
void BM_FrameTextViaTree(benchmark::State& st) {
  auto state = filled_state(200);
  quire::rt::Runtime rt(2);
  auto book = quire::rt::block_on(rt.executor(), state->book.lock());
  // Built once outside the loop, so only the serialising is timed. Just the levels are filled in,
  // and the other fields keep their defaults.
  quire::gui::DepthUpdatePayload frame;
  frame.bids = quire::DepthBook::aggregate(book->bids, 50, true);
  frame.asks = quire::DepthBook::aggregate(book->asks, 50, false);
  for (auto _ : st) {
    std::string text = quire::gui::to_json_text(quire::gui::to_json(frame));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FrameTextViaTree)->Unit(benchmark::kMicrosecond);

// Uses the same frame as the tree benchmark, so the two times differ only by the way the text is
// made. A change to one frame must be made to the other as well.
void BM_FrameTextDirect(benchmark::State& st) {
  auto state = filled_state(200);
  quire::rt::Runtime rt(2);
  auto book = quire::rt::block_on(rt.executor(), state->book.lock());
  quire::gui::DepthUpdatePayload frame;
  frame.bids = quire::DepthBook::aggregate(book->bids, 50, true);
  frame.asks = quire::DepthBook::aggregate(book->asks, 50, false);
  for (auto _ : st) {
    std::string text = quire::gui::depth_update_text(frame);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FrameTextDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
