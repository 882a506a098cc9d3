// Decode throughput of gateway streams through FrameReader + decode_server_message, fed in
// 64 KiB reads as a socket would deliver them.
//
//   bench_tws --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//   bench_tws --write-stream=DIR   writes the streams for the node comparison and exits

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "quire/tws/codec.hpp"
#include "tws_stream.hpp"

namespace quire::tws::bench {
namespace {

constexpr std::size_t kMessages = 200'000;
constexpr std::size_t kTradeEvery = 10;  // mixed stream: one trade per ten messages
constexpr std::size_t kReadSize = 64 * 1024;

const Stream& depth_stream() {
  static const Stream s = make_stream(kMessages, 0);
  return s;
}
const Stream& mixed_stream() {
  static const Stream s = make_stream(kMessages, kTradeEvery);
  return s;
}

template <bool kCopyPayloads, bool kDecode>
void run(benchmark::State& state, const Stream& stream) {
  const std::string_view bytes = stream.bytes;
  for (auto _ : state) {
    FrameReader reader;
    std::size_t decoded = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
      reader.append(bytes.substr(at, kReadSize));
      while (true) {
        if constexpr (kCopyPayloads) {
          auto payload = reader.next();
          if (!payload.ok() || !payload.value().has_value()) break;
          if constexpr (kDecode) {
            auto message = decode_server_message(*payload.value(), kStreamServerVersion);
            decoded += message.ok();
            benchmark::DoNotOptimize(message);
          } else {
            ++decoded;
          }
        } else {
          auto payload = reader.next_view();
          if (!payload.ok() || !payload.value().has_value()) break;
          if constexpr (kDecode) {
            auto message = decode_server_message(*payload.value(), kStreamServerVersion);
            decoded += message.ok();
            benchmark::DoNotOptimize(message);
          } else {
            benchmark::DoNotOptimize(payload);
            ++decoded;
          }
        }
      }
    }
    if (decoded != stream.messages) state.SkipWithError("stream did not decode cleanly");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.messages));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
}

void BM_DecodeDepthRows(benchmark::State& state) { run<false, true>(state, depth_stream()); }
void BM_DecodeDepthRowsCopying(benchmark::State& state) { run<true, true>(state, depth_stream()); }
void BM_DecodeDepthAndTrades(benchmark::State& state) { run<false, true>(state, mixed_stream()); }
void BM_FramesOnly(benchmark::State& state) { run<false, false>(state, depth_stream()); }

#define QUIRE_TWS_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)

QUIRE_TWS_BENCH(BM_DecodeDepthRows);
QUIRE_TWS_BENCH(BM_DecodeDepthRowsCopying);
QUIRE_TWS_BENCH(BM_DecodeDepthAndTrades);
QUIRE_TWS_BENCH(BM_FramesOnly);

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace
}  // namespace quire::tws::bench

int main(int argc, char** argv) {
  constexpr std::string_view kFlag = "--write-stream=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) != kFlag) continue;
    using namespace quire::tws::bench;
    const std::string dir(arg.substr(kFlag.size()));
    const bool ok = write_file(dir + "/tws_depth_stream.bin", depth_stream().bytes) &&
                    write_file(dir + "/tws_mixed_stream.bin", mixed_stream().bytes);
    std::printf("%s %s/tws_{depth,mixed}_stream.bin (%zu messages each)\n",
                ok ? "wrote" : "failed to write", dir.c_str(), kMessages);
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
