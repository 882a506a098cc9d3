// sim_record_client PORT SECONDS [SYMBOL]: the client side of a recording session. Asks for a
// symbol's contract details, SMART depth (20 rows) and AllLast trades, reads for SECONDS,
// cancels and leaves. Pointed at the recording proxy it makes a sample recording; a tool, not a
// test.

#include <chrono>
#include <cstdio>
#include <string>

#include "wire_client.hpp"

int main(int argc, char** argv) {
  using namespace quire;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: sim_record_client PORT SECONDS [SYMBOL]\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
  const auto duration = std::chrono::duration<double>(std::stod(argv[2]));
  const std::string symbol = argc == 4 ? argv[3] : "AAPL";
  sim::test::WireClient client;
  if (auto opened = client.open(port, 1); !opened) {
    std::fprintf(stderr, "sim_record_client: %s\n", opened.error().c_str());
    return 1;
  }
  const tws::Contract contract = sim::test::stock(symbol);
  client.send(tws::ReqContractDetails{1, contract});
  client.send(tws::ReqMktDepth{2, contract, 20, true, ""});
  client.send(tws::ReqTickByTickData{3, contract, "AllLast", 0, false});
  const auto start = std::chrono::steady_clock::now();
  uint64_t rows = 0;
  uint64_t prints = 0;
  while (std::chrono::steady_clock::now() - start < duration) {
    auto m = client.next();
    if (!m || !m->has_value()) {
      std::fprintf(stderr, "sim_record_client: the stream ended early\n");
      return 1;
    }
    if (std::holds_alternative<tws::MarketDepthL2>(**m)) ++rows;
    if (std::holds_alternative<tws::TickByTickLast>(**m)) ++prints;
  }
  client.send(tws::CancelMktDepth{2, true});
  client.send(tws::CancelTickByTickData{3});
  std::printf("%llu depth rows, %llu trades\n", static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(prints));
  return 0;
}
