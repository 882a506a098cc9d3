// sim_firehose_probe PORT ROWS: subscribes to SMART depth on a simulator started with
// --rate 0 and reports how fast ROWS depth rows arrive (decoded with our codec). A tool for
// measuring, not a test: it prints a figure and asserts nothing.

#include <chrono>
#include <cstdio>
#include <string>

#include "wire_client.hpp"

int main(int argc, char** argv) {
  using namespace quire;
  if (argc != 3) {
    std::fprintf(stderr, "usage: sim_firehose_probe PORT ROWS\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
  const uint64_t wanted = std::stoull(argv[2]);
  sim::test::WireClient client;
  if (auto opened = client.open(port, 1); !opened) {
    std::fprintf(stderr, "sim_firehose_probe: %s\n", opened.error().c_str());
    return 1;
  }
  client.send(tws::ReqMktDepth{1, sim::test::stock("AAPL"), 20, true, ""});
  uint64_t rows = 0;
  std::chrono::steady_clock::time_point start;
  while (rows < wanted) {
    auto m = client.next();
    if (!m || !m->has_value()) {
      std::fprintf(stderr, "sim_firehose_probe: stream ended after %llu rows\n",
                   static_cast<unsigned long long>(rows));
      return 1;
    }
    if (std::holds_alternative<tws::MarketDepthL2>(**m)) {
      if (rows++ == 0) start = std::chrono::steady_clock::now();
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu rows in %.3f s: %.0f rows/s\n", static_cast<unsigned long long>(rows), seconds,
              static_cast<double>(rows - 1) / seconds);
  return 0;
}
