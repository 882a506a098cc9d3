// The simulator as a child process against clients that misbehave: it must stay bounded and
// keep serving everyone else.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.hpp"
#include "wire_client.hpp"

namespace quire::sim {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;
using test::WireClient;

std::unique_ptr<SimProcess> start_sim(const std::vector<std::string>& args) {
  auto sim = SimProcess::start(args);
  EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error());
  return sim.ok() ? std::move(sim).value() : nullptr;
}

// The next message for a request (connection-wide notices, id -1, skipped).
Result<std::optional<tws::ServerMessage>> next_for_request(WireClient& client) {
  while (true) {
    auto m = client.next();
    if (!m.ok() || !m->has_value()) return m;
    const auto* error = std::get_if<tws::ErrorMessage>(&**m);
    if (error == nullptr || error->id != -1) return m;
  }
}

std::string handshake_bytes(uint32_t announced, std::string_view sent_text) {
  std::string out("API\0", 4);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((announced >> shift) & 0xFF);
  out += sent_text;
  return out;
}

TEST(Faults, InvalidUtf8RequestIsLoggedAnsweredAndTheIdFreed) {
  auto sim = start_sim({"--log-requests"});
  ASSERT_TRUE(sim);
  {
    WireClient client;
    ASSERT_TRUE(client.open(sim->port(), 5).ok());
    client.send(tws::ReqContractDetails{7, test::stock("\xff\xfe"
                                                       "A\xc3")});
    auto reply = next_for_request(client);
    ASSERT_TRUE(reply.ok()) << reply.error();
    ASSERT_TRUE(reply->has_value()) << "the session ended instead of answering";
    const auto* error = std::get_if<tws::ErrorMessage>(&**reply);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->id, 7);
    EXPECT_EQ(error->code, 200);
  }
  // Each invalid byte is logged as U+FFFD.
  EXPECT_TRUE(
      sim->wait_for_line("\"symbol\":\"\xef\xbf\xbd\xef\xbf\xbd"
                         "A\xef\xbf\xbd\""));
  ASSERT_TRUE(sim->wait_for_line("conn 1: closed"));
  WireClient again;
  const Status reopened = again.open(sim->port(), 5);
  EXPECT_TRUE(reopened.ok()) << "the first session still holds client id 5: "
                             << (reopened.ok() ? "" : reopened.error());
}

// A client that sends requests and never reads must be stopped at the socket rather than
// queued for: the simulator's memory stays near where it started. With the message rate kept,
// most requests get error 100 instead of their details, a reply too small to fill the bound
// unless the flood is longer, and those replies must not pile up either.
struct FloodCase {
  const char* name;
  std::vector<std::string> args;
  int max_batches;  // of 1000 requests, 60 KB
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class NeverReadingClient : public ::testing::TestWithParam<FloodCase> {};

TEST_P(NeverReadingClient, LeavesTheSimulatorBounded) {
  const FloodCase& c = GetParam();
  auto sim = start_sim(c.args);
  ASSERT_TRUE(sim);
  WireClient client;
  ASSERT_TRUE(client.open(sim->port(), 1).ok());
  const std::optional<long> before = sim->resident_kib();
  ASSERT_TRUE(before.has_value());

  // BP has two contracts: about 1 KB of replies for each 60-byte request.
  std::string batch;
  for (int i = 0; i < 1000; ++i) {
    batch += tws::encode(tws::ReqContractDetails{i, test::stock("BP")}, client.server_version);
  }
  int batches = 0;
  while (batches < c.max_batches && client.send_unless_stalled(batch, 3s)) ++batches;
  ASSERT_GT(batches, 0) << "the simulator took no requests at all";

  const std::optional<long> after = sim->resident_kib();
  ASSERT_TRUE(after.has_value());
  constexpr long kGenerousKib = 64 * 1024;
  EXPECT_LT(*after - *before, kGenerousKib)
      << "VmRSS grew from " << *before << " KiB to " << *after << " KiB after " << batches
      << " batches of 1000 unread requests";
}

INSTANTIATE_TEST_SUITE_P(Faults, NeverReadingClient,
                         ::testing::Values(
                             // About 15 MB of requests, 250 MB of replies.
                             FloodCase{"MessageRateOff", {"--max-message-rate", "0"}, 250},
                             // About 60 MB of requests, 80 MB of error 100.
                             FloodCase{"MessageRateKept", {}, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Connections that never finish their handshake are closed after the limit; one that did
// finish it is not.
TEST(Faults, UnfinishedHandshakeIsClosedAfterTheLimit) {
  auto sim = start_sim({"--handshake-timeout", "0.5"});
  ASSERT_TRUE(sim);
  WireClient finished;
  ASSERT_TRUE(finished.open(sim->port(), 1).ok());

  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"silent", ""},
      {"part of the prefix", "AP"},
      {"16 MiB announced, a part sent", handshake_bytes(0xFFFFFF, "v100..1")},
  };
  std::vector<WireClient> clients(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(clients[i].connect(sim->port()).ok());
    clients[i].send_raw(cases[i].bytes);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto m = clients[i].next_payload();
    ASSERT_TRUE(m.ok()) << cases[i].name << ": " << m.error();
    EXPECT_FALSE(m->has_value()) << cases[i].name << ": expected the connection closed";
  }
  // The log line follows the close, so it may still be on its way.
  const auto limit_closes = [&] {
    const auto lines = sim->lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("closed (handshake not completed within 0.5 s)") != std::string::npos;
    });
  };
  for (int i = 0; i < 600 && limit_closes() < std::ssize(cases); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(limit_closes(), std::ssize(cases));

  // Long past the limit, the finished connection still serves.
  finished.send(tws::ReqContractDetails{3, test::stock("AAPL")});
  auto reply = next_for_request(finished);
  ASSERT_TRUE(reply.ok() && reply->has_value());
  EXPECT_TRUE(std::holds_alternative<tws::ContractData>(**reply));
}

}  // namespace
}  // namespace quire::sim
