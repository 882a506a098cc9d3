// The recording proxy between our client and the simulator, all on 127.0.0.1: each client gets
// exactly the bytes the upstream sent, the upstream gets exactly the client's, and the recording
// holds both directions message by message.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "quire/tws/codec.hpp"
#include "recording.hpp"
#include "sim_process.hpp"
#include "wire_client.hpp"

namespace quire::sim {
namespace {

using test::SimProcess;
using test::WireClient;

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("quire-proxy-" + std::to_string(getpid()) + "-" + name))
      .string();
}

std::unique_ptr<SimProcess> start(const std::vector<std::string>& args) {
  auto p = SimProcess::start(args);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? std::move(p).value() : nullptr;
}

std::unique_ptr<SimProcess> start_proxy(uint16_t upstream_port, const std::string& record) {
  return start({"--upstream", "127.0.0.1:" + std::to_string(upstream_port), "--record", record});
}

// Reads until `count` messages of type T have arrived; false if the stream ended first.
template <class T>
bool read_until(WireClient& client, int count) {
  int seen = 0;
  while (seen < count) {
    auto m = client.next();
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    if (!m.ok() || !m->has_value()) return false;
    if (std::holds_alternative<T>(**m)) ++seen;
  }
  return true;
}

// Each connection's two directions as the recording has them, back in wire form.
struct Streams {
  std::string from_client;
  std::string from_server;
  std::vector<RecordKind> kinds;
};

std::map<uint32_t, Streams> wire_streams(const Recording& recording) {
  std::map<uint32_t, Streams> out;
  for (const Record& r : recording.records) {
    Streams& s = out[r.connection];
    s.kinds.push_back(r.kind);
    if (r.kind == RecordKind::kHandshake) s.from_client += r.body;
    if (r.kind == RecordKind::kClientMessage) s.from_client += tws::frame(r.body);
    if (r.kind == RecordKind::kServerMessage) s.from_server += tws::frame(r.body);
  }
  return out;
}

TEST(Proxy, RelaysByteForByteAndRecordsBothDirections) {
  const std::string path = temp_path("relay.rec");
  auto upstream = start({"--seed", "7", "--rate", "2000", "--trade-rate", "100"});
  ASSERT_TRUE(upstream);
  auto proxy = start_proxy(upstream->port(), path);
  ASSERT_TRUE(proxy);

  auto first = std::make_unique<WireClient>();
  auto second = std::make_unique<WireClient>();
  first->keep_bytes = second->keep_bytes = true;
  ASSERT_TRUE(first->open(proxy->port(), 1).ok());
  ASSERT_TRUE(second->open(proxy->port(), 2, 163).ok());
  EXPECT_EQ(second->server_version, 163);
  first->send(tws::ReqContractDetails{101, test::stock("AAPL")});
  first->send(tws::ReqContractDetails{102, test::stock("BP")});
  first->send(tws::ReqContractDetails{103, test::stock("ZZZZ")});
  first->send(tws::ReqMktDepth{201, test::stock("AAPL"), 10, true, ""});
  first->send(tws::ReqTickByTickData{301, test::stock("AAPL"), "AllLast", 0, false});
  second->send(tws::ReqMktDepth{7, test::stock("MSFT"), 5, true, ""});
  ASSERT_TRUE(read_until<tws::ContractDataEnd>(*first, 2));
  ASSERT_TRUE(read_until<tws::TickByTickLast>(*first, 20));
  ASSERT_TRUE(read_until<tws::MarketDepthL2>(*second, 300));
  first->send(tws::CancelMktDepth{201, true});
  first->send(tws::CancelTickByTickData{301});
  second->send(tws::CancelMktDepth{7, true});
  for (const char* line : {"cancelMktDepth id 201", "cancelTickByTickData id 301",
                           "cancelMktDepth id 7", "error 200 for id 103"}) {
    EXPECT_TRUE(upstream->wait_for_line(line)) << line;
  }
  const std::array<std::string, 2> sent{first->bytes_sent, second->bytes_sent};
  const std::array<std::string, 2> received{first->bytes_received, second->bytes_received};
  first.reset();
  second.reset();
  ASSERT_TRUE(proxy->wait_for_line("conn 1: closed ("));
  ASSERT_TRUE(proxy->wait_for_line("conn 2: closed ("));

  auto recording = read_recording(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(recording.ok()) << recording.error();
  EXPECT_EQ(recording->note, "");
  EXPECT_EQ(recording->server_version, 176);
  const auto streams = wire_streams(*recording);
  ASSERT_EQ(streams.size(), 2u);
  for (uint32_t c = 1; c <= 2; ++c) {
    SCOPED_TRACE("connection " + std::to_string(c));
    ASSERT_TRUE(streams.contains(c));
    const Streams& s = streams.at(c);
    ASSERT_GE(s.kinds.size(), 4u);
    EXPECT_EQ(s.kinds.front(), RecordKind::kOpened);
    EXPECT_EQ(s.kinds[1], RecordKind::kHandshake);
    EXPECT_EQ(s.kinds.back(), RecordKind::kClosed);
    // Everything the client sent reached the upstream through the recording's bytes.
    EXPECT_EQ(s.from_client, sent[c - 1]);
    // The client stopped reading while the upstream went on, so what it got is a prefix of
    // what the proxy took from the upstream, and it got a lot of it.
    EXPECT_GT(received[c - 1].size(), 5000u);
    EXPECT_EQ(s.from_server.substr(0, received[c - 1].size()), received[c - 1])
        << "relayed bytes differ from the upstream's";
  }
  // The recorded messages decode at each connection's negotiated version.
  std::map<uint32_t, int> version;
  std::map<uint32_t, std::vector<std::string>> requests;
  int rows = 0;
  for (const Record& r : recording->records) {
    if (r.kind == RecordKind::kServerMessage && !version.contains(r.connection)) {
      auto hello = tws::decode_server_hello(r.body);
      ASSERT_TRUE(hello.ok()) << hello.error();
      version[r.connection] = hello->server_version;
      continue;
    }
    if (r.kind == RecordKind::kServerMessage) {
      auto m = tws::decode_server_message(r.body, version[r.connection]);
      ASSERT_TRUE(m.ok()) << m.error();
      if (m->has_value() && std::holds_alternative<tws::MarketDepthL2>(**m)) ++rows;
    }
    if (r.kind == RecordKind::kClientMessage) {
      auto m = tws::decode_client_message(r.body, version[r.connection]);
      ASSERT_TRUE(m.ok() && m->has_value());
      requests[r.connection].push_back(r.body.substr(0, r.body.find('\0')));
    }
  }
  EXPECT_EQ(version[1], 176);
  EXPECT_EQ(version[2], 163);
  EXPECT_GE(rows, 300);
  // Message ids of the requests, in the order they were sent.
  EXPECT_EQ(requests[1], (std::vector<std::string>{"71", "9", "9", "9", "10", "97", "11", "98"}));
  EXPECT_EQ(requests[2], (std::vector<std::string>{"71", "10", "11"}));
}

// A port nothing listens on: bound, then closed again.
uint16_t dead_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(Proxy, UnreachableUpstreamClosesEachClientWithOneLine) {
  const std::string path = temp_path("dead.rec");
  const uint16_t port = dead_port();
  auto proxy = start_proxy(port, path);
  ASSERT_TRUE(proxy);
  for (int i = 1; i <= 2; ++i) {
    WireClient client;
    ASSERT_TRUE(client.connect(proxy->port()).ok());
    auto hello = client.hello(100, 176);
    ASSERT_TRUE(hello.ok()) << hello.error();
    EXPECT_FALSE(hello->has_value()) << "expected the proxy to close";
    const std::string line = "conn " + std::to_string(i) +
                             ": closed (upstream 127.0.0.1:" + std::to_string(port) +
                             " unreachable: ";
    EXPECT_TRUE(proxy->wait_for_line(line)) << line;
  }
  const auto lines = proxy->lines();
  std::string log;
  for (const std::string& l : lines) log += l + "\n";
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("unreachable") != std::string::npos; }),
            2)
      << log;
  proxy.reset();
  auto recording = read_recording(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(recording.ok()) << recording.error();
  EXPECT_EQ(recording->server_version, 0);
  ASSERT_EQ(recording->records.size(), 4u);
  EXPECT_EQ(recording->records[1].kind, RecordKind::kClosed);
  EXPECT_NE(recording->records[1].body.find("unreachable"), std::string::npos);
}

// A recording that cannot be written (a full disk) costs the recording, not the session.
TEST(Proxy, FailedRecordingWriteLeavesTheRelayRunning) {
  auto upstream = start({"--seed", "4", "--rate", "500"});
  ASSERT_TRUE(upstream);
  auto proxy = start_proxy(upstream->port(), "/dev/full");
  ASSERT_TRUE(proxy);
  WireClient client;
  ASSERT_TRUE(client.open(proxy->port(), 1).ok());
  client.send(tws::ReqContractDetails{1, test::stock("AAPL")});
  client.send(tws::ReqMktDepth{2, test::stock("AAPL"), 10, true, ""});
  EXPECT_TRUE(read_until<tws::ContractDataEnd>(client, 1));
  EXPECT_TRUE(read_until<tws::MarketDepthL2>(client, 200));
  EXPECT_TRUE(proxy->wait_for_line("recording write failed: "));
  const auto lines = proxy->lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("recording stopped, relaying goes on") !=
                                   std::string::npos;
                          }),
            1);
}

// A client that stops reading must stop the proxy reading the upstream: the recording (which
// holds whatever the proxy took in) stops growing instead of following the firehose.
TEST(Proxy, ClientThatStopsReadingHoldsBackTheUpstream) {
  const std::string path = temp_path("stalled.rec");
  auto upstream = start({"--seed", "3", "--rate", "0"});
  ASSERT_TRUE(upstream);
  auto proxy = start_proxy(upstream->port(), path);
  ASSERT_TRUE(proxy);
  WireClient client;
  ASSERT_TRUE(client.open(proxy->port(), 1).ok());
  client.send(tws::ReqMktDepth{1, test::stock("AAPL"), 20, true, ""});
  ASSERT_TRUE(read_until<tws::MarketDepthL2>(client, 100));
  // Socket buffers fill first; then the size must hold still for a whole second.
  uintmax_t last = 0;
  int still = 0;
  for (int i = 0; i < 120 && still < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const uintmax_t size = std::filesystem::file_size(path);
    still = size == last ? still + 1 : 0;
    last = size;
  }
  EXPECT_EQ(still, 4) << "the recording kept growing: " << last << " bytes";
  EXPECT_LT(last, 64u << 20);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quire::sim
