// The recording proxy's cost, measured against the simulator on 127.0.0.1 (a measuring tool,
// not a test: it prints figures and asserts nothing).
//
//   bench_proxy [ROUND_TRIPS] [FIREHOSE_ROWS] [BUSY_SECONDS]
//
// 1. Added latency: round trips of reqContractDetails -> contractData/contractDataEnd, direct
//    and through the recording proxy; the difference of the percentiles is what two passes
//    through the proxy (request and reply) add.
// 2. Throughput at the firehose rate (--rate 0): depth rows per second read by one client,
//    direct and through the proxy.
// 3. Recording size at the busy feed (1000 rows/s, 50 trades/s): bytes per depth row and MB per
//    hour, from a recording of BUSY_SECONDS.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quire/tws/message_ids.hpp"
#include "recording.hpp"
#include "sim_process.hpp"
#include "wire_client.hpp"

namespace {

using namespace quire;
using sim::test::SimProcess;
using sim::test::WireClient;
using Clock = std::chrono::steady_clock;

// Whether a recorded payload is message `id`: its first field.
bool is_message(std::string_view payload, int id) {
  // The first field ends at the first NUL; with no NUL, find gives npos and the whole payload is
  // compared. The match is on decimal text, so 13 matches "13" but neither "130" nor "013".
  return payload.substr(0, payload.find('\0')) == std::to_string(id);
}

// Ends the program when the process does not start, so callers use the returned pointer without a
// check and own the process through it.
std::unique_ptr<SimProcess> start(const std::vector<std::string>& args) {
  auto p = SimProcess::start(args);
  if (!p) {
    std::fprintf(stderr, "bench_proxy: %s\n", p.error().c_str());
    std::exit(1);
  }
  return std::move(p).value();
}

// The proxy is told its upstream's port on the command line, so the simulator has to be started
// first.
std::unique_ptr<SimProcess> start_proxy(uint16_t upstream, const std::string& record) {
  return start({"--upstream", "127.0.0.1:" + std::to_string(upstream), "--record", record});
}

// Exits on failure too, so the measuring code goes straight on to send.
void open(WireClient& client, uint16_t port) {
  if (auto s = client.open(port, 1); !s) {
    std::fprintf(stderr, "bench_proxy: %s\n", s.error().c_str());
    std::exit(1);
  }
}

// Microseconds per round trip, sorted.
std::vector<double> round_trips(uint16_t port, int count) {
  WireClient client;
  open(client, port);
  std::vector<double> out;
  // The first 50 trips are warm-up and leave no sample: with count 2000 the loop makes 2050
  // requests and keeps 2000 times.
  for (int i = 0; i < count + 50; ++i) {
    const auto t0 = Clock::now();
    client.send(tws::ReqContractDetails{i + 1, sim::test::stock("AAPL")});
    // One request is outstanding at a time, so the next ContractDataEnd must belong to it and its
    // id is not compared. The contract data before it is read and dropped, which puts the whole
    // reply inside the measured time.
    while (true) {
      auto m = client.next();
      // Both a failed read and an empty result end the program, so no figure is printed from a
      // partial run.
      if (!m || !m->has_value()) std::exit(1);
      if (std::holds_alternative<tws::ContractDataEnd>(**m)) break;
    }
    if (i >= 50)
      out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // percentile picks by index and relies on ascending order.
  std::sort(out.begin(), out.end());
  return out;
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
}

// Rows per second once the feed is flowing. The request and the first 1001 rows are left out of
// the timing, so rows has to be larger than that.
double firehose(uint16_t port, uint64_t rows) {
  WireClient client;
  open(client, port);
  client.send(tws::ReqMktDepth{1, sim::test::stock("AAPL"), 20, true, ""});
  uint64_t seen = 0;
  Clock::time_point start;
  while (seen < rows) {
    auto m = client.next();
    if (!m || !m->has_value()) std::exit(1);
    if (!std::holds_alternative<tws::MarketDepthL2>(**m)) continue;
    // The old value is compared, so the clock starts on the 1001st row. That is why 1001 is
    // subtracted below: 500000 rows are rated as 498999.
    if (seen++ == 1000) start = Clock::now();
  }
  return double(rows - 1001) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::stoi(argv[1]) : 2000;
  const uint64_t rows = argc > 2 ? std::stoull(argv[2]) : 500'000;
  const double busy_seconds = argc > 3 ? std::stod(argv[3]) : 20.0;
  const std::string dir =
      std::filesystem::temp_directory_path() / ("quire-bench-proxy-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  {
    // Round trips back to back go far past the gateway's 50 messages a second.
    auto upstream = start({"--seed", "1", "--max-message-rate", "0"});
    auto proxy = start_proxy(upstream->port(), dir + "/latency.rec");
    const auto direct = round_trips(upstream->port(), trips);
    const auto proxied = round_trips(proxy->port(), trips);
    std::printf(
        "round trip (reqContractDetails, %d): direct median %.0f us p99 %.0f us; "
        "through the proxy median %.0f us p99 %.0f us\n",
        trips, percentile(direct, 0.5), percentile(direct, 0.99), percentile(proxied, 0.5),
        percentile(proxied, 0.99));
    std::printf("added per message (half the round-trip difference): median %.0f us, p99 %.0f us\n",
                (percentile(proxied, 0.5) - percentile(direct, 0.5)) / 2,
                (percentile(proxied, 0.99) - percentile(direct, 0.99)) / 2);
  }
  {
    auto upstream = start({"--seed", "1", "--rate", "0"});
    auto proxy = start_proxy(upstream->port(), dir + "/firehose.rec");
    const double direct = firehose(upstream->port(), rows);
    const double proxied = firehose(proxy->port(), rows);
    std::printf(
        "firehose (%llu rows): direct %.0f rows/s, through the recording proxy %.0f rows/s\n",
        static_cast<unsigned long long>(rows), direct, proxied);
  }
  {
    const std::string path = dir + "/busy.rec";
    auto upstream = start({"--seed", "1", "--rate", "1000", "--trade-rate", "50"});
    auto proxy = start_proxy(upstream->port(), path);
    WireClient client;
    open(client, proxy->port());
    client.send(tws::ReqMktDepth{1, sim::test::stock("AAPL"), 20, true, ""});
    client.send(tws::ReqTickByTickData{2, sim::test::stock("AAPL"), "AllLast", 0, false});
    uint64_t depth_rows = 0;
    uint64_t prints = 0;
    const auto t0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - t0).count() < busy_seconds) {
      auto m = client.next();
      if (!m || !m->has_value()) std::exit(1);
      depth_rows += std::holds_alternative<tws::MarketDepthL2>(**m);
      prints += std::holds_alternative<tws::TickByTickLast>(**m);
    }
    const auto read = sim::read_recording(path);
    if (!read) std::exit(1);
    // Each record's size as written (its real time delta), by message kind.
    uint64_t row_bytes = 0, recorded_rows = 0, print_bytes = 0, recorded_prints = 0;
    int64_t last = 0;
    std::string record;
    for (const sim::Record& r : read->records) {
      record.clear();
      sim::encode_record(record, uint64_t(r.offset_us - last), r.connection, r.kind, r.body);
      last = r.offset_us;
      if (r.kind != sim::RecordKind::kServerMessage) continue;
      if (is_message(r.body, tws::msg::kMarketDepthL2)) {
        row_bytes += record.size();
        ++recorded_rows;
      }
      if (is_message(r.body, tws::msg::kTickByTick)) {
        print_bytes += record.size();
        ++recorded_prints;
      }
    }
    const double per_row = double(row_bytes) / double(std::max<uint64_t>(recorded_rows, 1));
    const double per_print = double(print_bytes) / double(std::max<uint64_t>(recorded_prints, 1));
    const double size = double(std::filesystem::file_size(path));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf(
        "busy feed for %.0f s: the client read %llu rows and %llu trades; the recording "
        "holds %llu rows and %llu trades in %.0f bytes (%.2f MB/s)\n",
        seconds, static_cast<unsigned long long>(depth_rows),
        static_cast<unsigned long long>(prints), static_cast<unsigned long long>(recorded_rows),
        static_cast<unsigned long long>(recorded_prints), size, size / seconds / 1e6);
    std::printf(
        "%.1f bytes per depth row, %.1f per trade: %.0f MB per hour at 1000 rows/s and "
        "50 trades/s\n",
        per_row, per_print, (per_row * 1000 + per_print * 50) * 3600 / 1e6);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
