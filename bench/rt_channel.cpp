// Cost of moving items through the run time: a channel between two threads, and a relay loop
// (bell + watch + channel + ticker) taking items in priority order.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "quire/rt/bell.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/rt/ticker.hpp"
#include "quire/rt/watch.hpp"

namespace {

using namespace quire::rt;
using namespace std::chrono_literals;

constexpr std::uint64_t kBatch = 20'000;

Task<void> produce(Sender<std::uint64_t> tx, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!co_await tx.send(i)) co_return;
  }
}

Task<std::uint64_t> consume(Receiver<std::uint64_t> rx) {
  std::uint64_t sum = 0;
  while (auto item = co_await rx.recv()) sum += *item;
  co_return sum;
}

// Producer and consumer on two run times, so every wake crosses threads.
void BM_ChannelBetweenThreads(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  Runtime producer_rt(2);
  Runtime consumer_rt(2);
  for (auto _ : state) {
    auto [tx, rx] = channel<std::uint64_t>(capacity);
    auto p = spawn(producer_rt.executor(), produce(std::move(tx), kBatch));
    benchmark::DoNotOptimize(block_on(consumer_rt.executor(), consume(std::move(rx))));
    block_on(producer_rt.executor(), p.join());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChannelBetweenThreads)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The relay's loop: poll shutdown, then the channel, then the ticker, else wait on the bell.
Task<std::uint64_t> relay(WatchReceiver shutdown, Receiver<std::uint64_t> rx) {
  auto bell = Bell::make();
  shutdown.attach(bell);
  rx.attach(bell);
  Ticker ticker(100ms);
  std::uint64_t iterations = 0;
  for (;;) {
    ++iterations;
    if (shutdown.poll() == WatchPoll::Changed && shutdown.borrow()) co_return iterations;
    if (auto r = rx.try_recv(); r.state != TryRecv<std::uint64_t>::State::Empty) {
      if (r.state == TryRecv<std::uint64_t>::State::Closed) co_return iterations;
      continue;
    }
    if (ticker.poll(std::chrono::steady_clock::now())) continue;
    co_await bell->wait_until(ticker.deadline());
  }
}

// A firehose into the relay: most iterations find an item waiting, some wait on the bell.
void BM_RelayLoopFirehose(benchmark::State& state) {
  Runtime rt(2);
  std::uint64_t iterations = 0;
  for (auto _ : state) {
    auto [tx, rx] = channel<std::uint64_t>(1000);
    auto [wtx, wrx] = watch(false);
    auto p = spawn(rt.executor(), produce(std::move(tx), kBatch));
    iterations += block_on(rt.executor(), relay(wrx, std::move(rx)));
    block_on(rt.executor(), p.join());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["loop_iterations_per_item"] =
      static_cast<double>(iterations) / static_cast<double>(state.iterations() * kBatch);
}
BENCHMARK(BM_RelayLoopFirehose)->UseRealTime()->Unit(benchmark::kMillisecond);

// One item at a time: the producer waits for each to be taken, so every loop iteration goes
// through a bell wake from the other thread (the latency path of a quiet feed).
Task<void> produce_in_lockstep(Sender<std::uint64_t> tx, Receiver<std::uint64_t> acks,
                               std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!co_await tx.send(i)) co_return;
    if (!co_await acks.recv()) co_return;
  }
}

Task<void> relay_with_acks(WatchReceiver shutdown, Receiver<std::uint64_t> rx,
                           Sender<std::uint64_t> acks) {
  auto bell = Bell::make();
  shutdown.attach(bell);
  rx.attach(bell);
  Ticker ticker(100ms);
  for (;;) {
    if (shutdown.poll() == WatchPoll::Changed && shutdown.borrow()) co_return;
    if (auto r = rx.try_recv(); r.state != TryRecv<std::uint64_t>::State::Empty) {
      if (r.state == TryRecv<std::uint64_t>::State::Closed) co_return;
      if (!co_await acks.send(*r.item)) co_return;
      continue;
    }
    if (ticker.poll(std::chrono::steady_clock::now())) continue;
    co_await bell->wait_until(ticker.deadline());
  }
}

void BM_RelayLoopWakePerItem(benchmark::State& state) {
  constexpr std::uint64_t kItems = 2'000;
  Runtime rt(2);
  for (auto _ : state) {
    auto [tx, rx] = channel<std::uint64_t>(1);
    auto [atx, arx] = channel<std::uint64_t>(1);
    auto [wtx, wrx] = watch(false);
    auto p = spawn(rt.executor(), produce_in_lockstep(std::move(tx), std::move(arx), kItems));
    block_on(rt.executor(), relay_with_acks(wrx, std::move(rx), std::move(atx)));
    block_on(rt.executor(), p.join());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kItems));
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kItems),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RelayLoopWakePerItem)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
