// A gateway that stops talking: TCP keepalive on the socket, the probe after a silence and what
// counts as its answer, and the reason a connection gives when it ends.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"

namespace quire::tws::testing {
namespace {

using namespace std::chrono_literals;

class ClientProbe : public ClientTest {
 protected:
  Result<std::shared_ptr<Client>, ConnectError> connect_probing(
      std::string address, std::chrono::milliseconds probe_after) {
    return run(
        Client::connect(std::move(address), 7, kHandshakeTimeout, kFrameStallLimit, probe_after));
  }
};

std::size_t probes_in(const std::vector<ClientMessage>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += std::holds_alternative<ReqCurrentTime>(m) ? 1 : 0;
  return n;
}

// The gateway takes the requests, then says nothing at all: not to the requests, not to the
// probe. Its own guard (kHangGuard, longer than a probe and its answer limit) fails the script
// if the client never gives up.
TEST_F(ClientProbe, ASilentGatewayEndsTheConnectionAndEveryRequestWithIt) {
  std::vector<ClientMessage> seen;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    while (probes_in(seen) == 0) {
      auto message = s.read();
      if (!message) throw std::runtime_error("the client closed before it probed");
      seen.push_back(std::move(*message));
    }
    for (auto& m : s.read_until_closed()) seen.push_back(std::move(m));
  });
  auto client = connect_probing(gateway.address(), 1s);
  ASSERT_TRUE(client.ok()) << client.error();
  auto depth = run((*client)->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(depth.ok()) << depth.error();
  EXPECT_EQ((*client)->end_reason(), std::nullopt);

  // Waits as long as the gateway stays silent: only the end of the connection ends it.
  auto details = run((*client)->contract_details(stock("AAPL"), 120s));
  ASSERT_FALSE(details.ok());
  EXPECT_NE(details.error().find("closed before the contract details ended"), std::string::npos)
      << details.error();
  EXPECT_TRUE(drain(*depth).empty());
  EXPECT_FALSE((*client)->is_connected());
  EXPECT_EQ((*client)->end_reason(), std::optional<std::string>("the gateway stopped answering"));

  EXPECT_EQ(gateway.join(), "");
  EXPECT_EQ(probes_in(seen), 1u) << "one unanswered probe is enough";
  EXPECT_EQ(seen.size(), 3u) << "the depth and details requests, the probe, and nothing else";
}

// Any byte after the question counts as the answer, whatever message carries it. The exchange
// runs for longer than kProbeAnswerLimit, so a client that took no answer for one would end it.
TEST_F(ClientProbe, AnyMessageAfterTheProbeAnswersItAndKeepsTheConnection) {
  constexpr int kProbes = 12;
  static_assert(kProbes * 1s > kProbeAnswerLimit);
  struct Answer {
    const char* name;
    std::function<void(FakeSession&, int32_t depth_id)> send;
  };
  const std::vector<Answer> answers = {
      {"currentTime", [](FakeSession& s, int32_t) { s.send(CurrentTime{1765809007}); }},
      {"a farm notice",
       [](FakeSession& s, int32_t) {
         s.send(ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""});
       }},
      {"a depth row",
       [](FakeSession& s, int32_t id) {
         s.send(MarketDepth{id, 0, 1, Side::Bid, 10.0, 100});
       }},
  };
  int probes = 0;
  std::vector<ClientMessage> after;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    std::optional<int32_t> id;
    while (!id || probes < kProbes) {
      auto message = s.read();
      if (!message) throw std::runtime_error("the client closed the connection");
      if (const auto* request = std::get_if<ReqMktDepth>(&*message)) id = request->ticker_id;
      if (!std::holds_alternative<ReqCurrentTime>(*message)) continue;
      // A probe before the depth request is answered with the time.
      const auto& answer =
          id ? answers[static_cast<std::size_t>(probes) % answers.size()] : answers.front();
      answer.send(s, id.value_or(0));
      ++probes;
    }
    s.send(MarketDepth{*id, 9, 0, Side::Ask, 11.0, 1});  // the last word
    after = s.read_until_closed();
  });
  auto client = connect_probing(gateway.address(), 1s);
  ASSERT_TRUE(client.ok()) << client.error();
  auto depth = run((*client)->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(depth.ok()) << depth.error();
  for (;;) {
    auto reply = next(*depth);
    ASSERT_TRUE(reply.has_value()) << "the stream ended after " << probes
                                   << " probes: " << (*client)->end_reason().value_or("?");
    const auto* row = std::get_if<MarketDepth>(&*reply);
    if (row != nullptr && row->position == 9) break;
  }
  EXPECT_TRUE((*client)->is_connected());
  EXPECT_EQ((*client)->end_reason(), std::nullopt);
  depth = make_error("released");
  client = make_error(ConnectFailure::Other, "released");
  EXPECT_EQ(gateway.join(), "");
  EXPECT_EQ(probes, kProbes);
  // The release sends the cancel; a probe may have gone out before it.
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(std::holds_alternative<CancelMktDepth>(after.back()));
}

// Zero turns the probe off. The case with a probe shows that the wait is long enough to see one.
TEST_F(ClientProbe, AProbeOfZeroNeverAsks) {
  struct Case {
    std::chrono::milliseconds probe_after;
    bool probes;
  };
  for (const Case c : {Case{0ms, false}, Case{1s, true}}) {
    SCOPED_TRACE(c.probe_after.count());
    std::vector<ClientMessage> seen;
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client();
      seen = s.read_until_closed();
    });
    auto client = connect_probing(gateway.address(), c.probe_after);
    ASSERT_TRUE(client.ok()) << client.error();
    std::this_thread::sleep_for(2500ms);  // longer only makes the absence more telling
    EXPECT_TRUE((*client)->is_connected());
    client = make_error(ConnectFailure::Other, "released");
    EXPECT_EQ(gateway.join(), "");
    EXPECT_EQ(probes_in(seen) > 0, c.probes) << probes_in(seen) << " probes";
  }
}

// The client's end of the connection: the socket in this process whose peer is the gateway.
std::optional<int> client_socket_to(uint16_t gateway_port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) == gateway_port && ntohs(local.sin_port) != gateway_port) return fd;
  }
  return std::nullopt;
}

int socket_option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
  return value;
}

TEST_F(ClientProbe, TheSocketKeepsItselfAliveWithShortTimes) {
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    s.read_until_closed();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  const auto fd = client_socket_to(gateway.port());
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(socket_option(*fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  client.reset();
  EXPECT_EQ(gateway.join(), "");
}

// What the feed tells the user when the data stops: the reason, set before the streams end.
TEST_F(ClientProbe, TheEndReasonNamesTheCause) {
  struct Case {
    const char* name;
    void (FakeSession::*end)();
    std::string reason;
  };
  for (const Case& c :
       {Case{"orderly close", &FakeSession::close, "the gateway closed the connection"},
        Case{"reset", &FakeSession::reset, "Connection reset by peer"}}) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client();
      s.expect<ReqMktDepth>();
      (s.*c.end)();
    });
    auto client = connected(gateway.address());
    ASSERT_NE(client, nullptr);
    auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
    ASSERT_TRUE(depth.ok()) << depth.error();
    EXPECT_TRUE(drain(*depth).empty());
    EXPECT_EQ(client->end_reason(), std::optional<std::string>(c.reason));
    EXPECT_EQ(gateway.join(), "");
  }
}

}  // namespace
}  // namespace quire::tws::testing
