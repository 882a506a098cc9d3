// Decode throughput of gateway streams through FrameReader + decode_server_message, fed in
// 64 KiB reads as a socket would deliver them.
//
//   bench_tws --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//   bench_tws --write-stream=DIR   writes the streams for the node comparison and exits:
//     tws_depth_stream.bin, tws_mixed_stream.bin (the benchmarked bytes) and
//     tws_replies_stream.bin (one of each reply kind), each with a .jsonl of what our decoder
//     reads from it, message by message

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quire/tws/codec.hpp"
#include "tws_samples.hpp"
#include "tws_stream.hpp"

namespace quire::tws::bench {
namespace {

constexpr std::size_t kMessages = 200'000;
constexpr std::size_t kTradeEvery = 10;  // mixed stream: one trade per ten messages
// Reads ignore frame boundaries, so a frame may be split over two of them; the reader has to keep
// the first part until the next append.
constexpr std::size_t kReadSize = 64 * 1024;

// Built on the first call and kept for the life of the program. The benchmarks make that call
// while passing the argument to run, before the timed loop starts.
const Stream& depth_stream() {
  static const Stream s = make_stream(kMessages, 0);
  return s;
}
// Trades fall on messages 9, 19, 29 and so on, counting from 0: 20000 of the 200000.
const Stream& mixed_stream() {
  static const Stream s = make_stream(kMessages, kTradeEvery);
  return s;
}

// The timed loop shared by the benchmarks. kCopyPayloads chooses between an owned string per frame
// and a view from the reader; kDecode chooses between decoding and merely splitting frames. Both
// are template parameters, so the choice costs no branch inside the loop.
template <bool kCopyPayloads, bool kDecode>
void run(benchmark::State& state, const Stream& stream) {
  const std::string_view bytes = stream.bytes;
  for (auto _ : state) {
    // A new reader for each pass, so no state carries over from the one before.
    FrameReader reader;
    std::size_t decoded = 0;
    // substr stops at the end of the stream, so the last read may be shorter.
    for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
      reader.append(bytes.substr(at, kReadSize));
      // The copying reader's payload lives in `copy` until the next one.
      std::string copy;
      // Takes out all complete frames before more bytes are appended, and finishes with each
      // payload before asking for the next.
      while (true) {
        std::string_view payload;
        if constexpr (kCopyPayloads) {
          auto next = reader.next();
          // An error and "no complete frame yet" both leave the loop. An error is not lost: it
          // shows up as a short count after the pass.
          if (!next.ok() || !next.value().has_value()) break;
          copy = std::move(*next.value());
          payload = copy;
        } else {
          auto next = reader.next_view();
          if (!next.ok() || !next.value().has_value()) break;
          payload = *next.value();
        }
        if constexpr (kDecode) {
          auto message = decode_server_message(payload, kStreamServerVersion);
          decoded += message.ok();
          // Keeps the optimiser from removing a decode whose result is otherwise barely used.
          benchmark::DoNotOptimize(message);
        } else {
          benchmark::DoNotOptimize(payload);
          ++decoded;
        }
      }
    }
    // Checked on each pass, so a stream that is cut short or fails to decode is reported as an
    // error and not as a fast time.
    if (decoded != stream.messages) state.SkipWithError("stream did not decode cleanly");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.messages));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
}

// The baseline: compare it with the copying variant for the price of a string per payload, and
// with BM_FramesOnly for the share spent on decoding.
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

// Binary mode matters, as newline translation on some platforms would change the frames. A file
// that cannot be opened also gives false, because the failed state persists through the write.
bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// One of each reply kind the client reads, as our gateway side writes them at 176.
std::string replies_stream() {
  ContractData cd = test::captured_aapl();
  // Two-byte and three-byte UTF-8 sequences, so that non-ASCII text goes through encoding,
  // decoding and the JSON output.
  cd.details.long_name = "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale \xE2\x82\xAC";
  // The order here is the order of the frames and of the JSON lines. The values include cases
  // where readers can differ: a fractional size, very small and large numbers, empty strings and
  // both tick types.
  const ServerMessage all[] = {
      ManagedAccounts{"DU1234567,DU7654321"},
      NextValidId{1},
      ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""},
      ErrorMessage{1002, 317, "Market depth data has been RESET. \xC3\xA9", ""},
      cd,
      ContractDataEnd{9000},
      MarketDepth{1002, 3, 0, Side::Bid, 235.84, 300},
      MarketDepthL2{1002, 0, "OVERNIGHT", 0, Side::Bid, 235.84, 0.5, true},
      TickByTickLast{1003, 2, 1745600000, 189.5, 100, 3, "FINRA", "I"},
      TickByTickLast{1003, 1, 1745600001, 1e-4, 1e7, 0, "", ""},
  };
  std::string out;
  for (const auto& m : all) out += encode(m, kStreamServerVersion);
  return out;
}

// ordered_json keeps the keys as written here, where plain json would sort them, so reordering
// fields changes the text of the output.
nlohmann::ordered_json to_json(const ServerMessage& message) {
  using nlohmann::ordered_json;
  return std::visit(
      [](const auto& m) -> ordered_json {
        using T = std::decay_t<decltype(m)>;
        // Branches not taken for T are discarded at compile time, so each may use fields that only
        // its own type has. The final else serves ContractData; another kind added to the variant
        // would land there and compile only if it had the same fields.
        if constexpr (std::is_same_v<T, MarketDepthL2>) {
          return {{"kind", "L2"},
                  {"ticker", m.ticker_id},
                  {"position", m.position},
                  {"market_maker", m.market_maker},
                  {"operation", m.operation},
                  {"side", wire_code(m.side)},
                  {"price", m.price},
                  {"size", m.size},
                  {"smart", m.smart_depth}};
        } else if constexpr (std::is_same_v<T, MarketDepth>) {
          return {{"kind", "L1"},
                  {"ticker", m.ticker_id},
                  {"position", m.position},
                  {"operation", m.operation},
                  {"side", wire_code(m.side)},
                  {"price", m.price},
                  {"size", m.size}};
        } else if constexpr (std::is_same_v<T, TickByTickLast>) {
          return {
              {"kind", "trade"},       {"req", m.req_id},        {"type", m.tick_type},
              {"time", m.time},        {"price", m.price},       {"size", m.size},
              {"mask", m.attrib_mask}, {"exchange", m.exchange}, {"special", m.special_conditions}};
        } else if constexpr (std::is_same_v<T, ErrorMessage>) {
          // The last field of ErrorMessage is not written out.
          return {{"kind", "error"}, {"id", m.id}, {"code", m.code}, {"message", m.message}};
        } else if constexpr (std::is_same_v<T, NextValidId>) {
          return {{"kind", "nextValidId"}, {"order_id", m.order_id}};
        } else if constexpr (std::is_same_v<T, ManagedAccounts>) {
          return {{"kind", "managedAccounts"}, {"accounts", m.accounts}};
        } else if constexpr (std::is_same_v<T, ContractDataEnd>) {
          return {{"kind", "contractDataEnd"}, {"req", m.req_id}};
        } else if constexpr (std::is_same_v<T, CurrentTime>) {
          return {{"kind", "currentTime"}, {"time", m.time}};
        } else {
          const ContractDetails& d = m.details;
          return {{"kind", "contractData"},      {"req", m.req_id},
                  {"symbol", d.contract.symbol}, {"con_id", d.contract.con_id},
                  {"min_tick", d.min_tick},      {"valid_exchanges", d.valid_exchanges},
                  {"long_name", d.long_name},    {"industry", d.industry},
                  {"category", d.category},      {"primary_exchange", d.contract.primary_exchange},
                  {"stock_type", d.stock_type},  {"market_rule_ids", d.market_rule_ids},
                  {"min_size", d.min_size}};
        }
      },
      message);
}

// What our decoder reads from a stream, one JSON line per message.
bool write_decoded(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::trunc);
  FrameReader reader;
  // The whole stream goes in at once, unlike the 64 KiB reads of the benchmark.
  reader.append(bytes);
  while (true) {
    auto payload = reader.next_view();
    if (!payload.ok()) return false;
    // No further frame is the normal end; an error has already returned false above.
    if (!payload.value().has_value()) break;
    auto message = decode_server_message(*payload.value(), kStreamServerVersion);
    // A frame that yields no message counts as a failure too, so line n of the output always
    // stands for frame n.
    if (!message.ok() || !message.value().has_value()) return false;
    // Indent -1 keeps each object on one line, and the replace handler substitutes U+FFFD for
    // invalid UTF-8 where the default would throw.
    out << to_json(*message.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
  }
  return static_cast<bool>(out);
}

// Stops at the first failure and leaves the files already written. The directory must exist, as
// opening a file does not create it.
bool write_streams(const std::string& dir) {
  const std::pair<const char*, std::string> streams[] = {
      {"tws_depth_stream", depth_stream().bytes},
      {"tws_mixed_stream", mixed_stream().bytes},
      {"tws_replies_stream", replies_stream()},
  };
  for (const auto& [name, bytes] : streams) {
    const std::string base = dir + "/" + name;
    if (!write_file(base + ".bin", bytes) || !write_decoded(base + ".jsonl", bytes)) return false;
  }
  return true;
}

}  // namespace
}  // namespace quire::tws::bench

// The write flag is looked for before the benchmark library sees the arguments, and when found no
// benchmark runs.
int main(int argc, char** argv) {
  constexpr std::string_view kFlag = "--write-stream=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // substr shortens to what is there, so an argument shorter than the flag simply compares
    // unequal.
    if (arg.substr(0, kFlag.size()) != kFlag) continue;
    using namespace quire::tws::bench;
    const std::string dir(arg.substr(kFlag.size()));
    const bool ok = write_streams(dir);
    std::printf("%s %s/tws_{depth,mixed,replies}_stream.{bin,jsonl}\n",
                ok ? "wrote" : "failed to write", dir.c_str());
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so what is left over is a mistake and ends the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
