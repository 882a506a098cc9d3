// The depth book and the per-frame work of the depth relay: applying feed rows with positions
// read as keys and as shifting lists, and one frame (both sides aggregated at depth 50 over
// 200 rows, best prices, statistics, JSON text).

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "quire/book.hpp"
#include "quire/metrics.hpp"

namespace {

using quire::AggregatedLevel;
using quire::DepthBook;
using quire::DepthOperation;
using quire::DepthUpdate;
using quire::MetricsTracker;
using quire::RowModel;
using quire::Side;

const char* const kExchanges[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "MEMX", "BYX"};

constexpr int32_t kStartRows = 30;

// A feed as the gateway sends it: mostly in-place updates, each side between 10 and 50 rows.
// Inserts and deletes happen at the tail (`middle` false) or anywhere in a side, as a
// gateway that shifts its rows sends them. The last rows bring both sides back to
// kStartRows, so that the feed can be replayed over and over into a book that holds exactly
// the rows it speaks of.
std::vector<DepthUpdate> make_feed(std::size_t count, bool middle) {
  std::mt19937_64 rng(42);
  std::vector<DepthUpdate> feed;
  feed.reserve(count);
  int32_t rows[2] = {kStartRows, kStartRows};
  for (std::size_t i = 0; i < count; ++i) {
    const Side side = rng() % 2 == 0 ? Side::Bid : Side::Ask;
    int32_t& n = rows[slot(side)];
    const double base = side == Side::Bid ? 100.0 : 100.05;
    const unsigned roll = rng() % 100;
    const bool closing = i + count / 16 >= count;
    const bool grow = closing ? n < kStartRows : roll < 8 && n < 50;
    const bool shrink = closing ? n > kStartRows : roll >= 8 && roll < 16 && n > 10;
    DepthUpdate u;
    u.side = side;
    u.market_maker = kExchanges[rng() % 8];
    u.size = static_cast<int64_t>(rng() % 50 + 1) * 100;
    const auto anywhere = [&](int32_t rows_held) {
      return static_cast<int32_t>(rng() % static_cast<uint64_t>(rows_held));
    };
    if (grow) {
      u.operation = DepthOperation::Insert;
      u.position = middle ? anywhere(n + 1) : n;
      ++n;
    } else if (shrink) {
      u.operation = DepthOperation::Delete;
      u.position = middle ? anywhere(n) : n - 1;
      --n;
    } else {
      u.operation = DepthOperation::Update;
      u.position = anywhere(n);
    }
    const double offset = static_cast<double>(u.position) * 0.01;
    u.price = side == Side::Bid ? base - offset : base + offset;
    feed.push_back(std::move(u));
  }
  return feed;
}

template <RowModel kModel, bool kMiddle>
void BM_Apply(benchmark::State& state) {
  const auto feed = make_feed(1 << 16, kMiddle);
  DepthBook book("AAPL", kModel);
  for (int32_t p = 0; p < kStartRows; ++p) {
    for (Side side : {Side::Bid, Side::Ask}) {
      book.apply({p, "NSDQ", DepthOperation::Insert, side, 100.0, 100});
    }
  }
  for (const auto& u : feed) book.apply(u);  // warm: tables at their final size
  std::size_t i = 0;
  const std::size_t allocations = quire::testing::allocation_count();
  for (auto _ : state) {
    book.apply(feed[i]);
    i = (i + 1) & (feed.size() - 1);
  }
  benchmark::DoNotOptimize(book.update_count);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(quire::testing::allocation_count() - allocations) /
                         static_cast<double>(state.iterations()));
  // A shifting book that followed the feed finds every position it is sent.
  state.counters["past_end"] = static_cast<double>(book.past_end_updates + book.past_end_deletes);
}
BENCHMARK(BM_Apply<RowModel::Key, false>)->Name("BM_Apply/key");
BENCHMARK(BM_Apply<RowModel::Shift, false>)->Name("BM_Apply/shift");
BENCHMARK(BM_Apply<RowModel::Shift, true>)->Name("BM_Apply/shift_middle");

// The clock read that apply() does on every row, for scale.
void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DepthBook::Clock::now());
}
BENCHMARK(BM_SteadyClockNow);

// 200 rows per side over about 60 price ticks, so levels gather 3-4 exchanges each.
DepthBook make_deep_book() {
  std::mt19937_64 rng(7);
  DepthBook book("AAPL");
  for (int32_t p = 0; p < 200; ++p) {
    const double tick = static_cast<double>(rng() % 60) * 0.01;
    const auto size = static_cast<int64_t>(rng() % 50 + 1) * 100;
    book.apply({p, kExchanges[rng() % 8], DepthOperation::Insert, Side::Bid, 100.0 - tick, size});
    book.apply({p, kExchanges[rng() % 8], DepthOperation::Insert, Side::Ask, 100.01 + tick, size});
  }
  return book;
}

void BM_Aggregate(benchmark::State& state) {
  const DepthBook book = make_deep_book();
  for (auto _ : state) benchmark::DoNotOptimize(DepthBook::aggregate(book.bids, 50, true));
}
BENCHMARK(BM_Aggregate);

void BM_LevelsText(benchmark::State& state) {
  const DepthBook book = make_deep_book();
  const auto bids = DepthBook::aggregate(book.bids, 50, true);
  std::string text;
  for (auto _ : state) {
    text.clear();
    quire::append_json(text, bids);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_LevelsText);

template <bool kTree>
void BM_Frame(benchmark::State& state) {
  const DepthBook book = make_deep_book();
  MetricsTracker tracker;
  std::string text;
  for (auto _ : state) {
    const auto bids = DepthBook::aggregate(book.bids, 50, true);
    const auto asks = DepthBook::aggregate(book.asks, 50, false);
    const auto best_bid = book.best_bid();
    const auto best_ask = book.best_ask();
    const auto metrics = tracker.update(bids, asks, best_bid);
    text.clear();
    if constexpr (kTree) {
      nlohmann::ordered_json frame = nlohmann::ordered_json::object();
      frame["bids"] = quire::to_json(bids);
      frame["asks"] = quire::to_json(asks);
      text = frame.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } else {
      text += "{\"bids\":";
      quire::append_json(text, bids);
      text += ",\"asks\":";
      quire::append_json(text, asks);
      text += '}';
    }
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(best_ask);
    benchmark::DoNotOptimize(metrics);
  }
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Frame<false>)->Name("BM_Frame/direct_json")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame<true>)->Name("BM_Frame/json_tree")->Unit(benchmark::kMicrosecond);

void BM_MetricsUpdate(benchmark::State& state) {
  const DepthBook book = make_deep_book();
  const auto bids = DepthBook::aggregate(book.bids, 50, true);
  const auto asks = DepthBook::aggregate(book.asks, 50, false);
  MetricsTracker tracker;
  double bid = 100.0;
  for (int i = 0; i < 30; ++i) tracker.update(bids, asks, bid += 0.01);
  const std::size_t allocations = quire::testing::allocation_count();
  std::size_t i = 0;
  for (auto _ : state) {
    bid += (++i % 3 == 0) ? -0.01 : 0.01;
    benchmark::DoNotOptimize(tracker.update(bids, asks, bid));
  }
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(quire::testing::allocation_count() - allocations) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MetricsUpdate);

}  // namespace

BENCHMARK_MAIN();
