// sim_request_peer PORT CLIENT_ID: sends through our encoder the requests that the stoqey test
// sends, so the simulator's request log holds both clients' decoded requests side by side.
//   1001 reqContractDetails AAPL, 1002 reqMktDepth AAPL 10 rows SMART,
//   1003 reqTickByTickData AAPL AllLast, cancel 1002 and 1003, then 1004 reqContractDetails
//   AAPL as a barrier; exits once 1004 has ended.

#include <cstdio>
#include <string>

#include "wire_client.hpp"

int main(int argc, char** argv) {
  using namespace quire;
  if (argc != 3) {
    std::fprintf(stderr, "usage: sim_request_peer PORT CLIENT_ID\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
  const int32_t client_id = std::stoi(argv[2]);
  sim::test::WireClient client;
  if (auto opened = client.open(port, client_id); !opened) {
    std::fprintf(stderr, "sim_request_peer: %s\n", opened.error().c_str());
    return 1;
  }
  const tws::Contract aapl = sim::test::stock("AAPL");
  client.send(tws::ReqContractDetails{1001, aapl});
  client.send(tws::ReqMktDepth{1002, aapl, 10, true, ""});
  client.send(tws::ReqTickByTickData{1003, aapl, "AllLast", 0, false});
  client.send(tws::CancelMktDepth{1002, true});
  client.send(tws::CancelTickByTickData{1003});
  client.send(tws::ReqContractDetails{1004, aapl});
  while (true) {
    auto m = client.next();
    if (!m) {
      std::fprintf(stderr, "sim_request_peer: %s\n", m.error().c_str());
      return 1;
    }
    if (!m->has_value()) return 1;
    if (const auto* end = std::get_if<tws::ContractDataEnd>(&**m); end && end->req_id == 1004) {
      return 0;
    }
  }
}
