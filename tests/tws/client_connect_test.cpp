// Client::connect against a scripted gateway: readiness, and the kind and text of each failure.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"

namespace quire::tws::testing {
namespace {

using namespace std::chrono_literals;

// Runs the opening exchange of a client connection against a scripted peer and checks either that
// the client is ready or how its failure is classified and worded. Where a peer is needed, a
// FakeGateway runs the test's script on its own thread while the test thread connects as client id
// 7. Script and test share local variables without a lock, so the test reads them only after
// join(), which also returns the script's own failure text. The last tests need no script: nothing
// listens, the host does not resolve, or the address is malformed.
class ClientConnect : public ClientTest {};

TEST_F(ClientConnect, ReadyOnNextValidIdAtEverySupportedVersion) {
  for (int version : {kMinServerVersion, sv::kTickByTick, sv::kSmartDepth, kMaxServerVersion}) {
    SCOPED_TRACE(version);
    // Declared before the gateway because the script writes to them from its thread: the gateway's
    // destructor joins that thread before these are destroyed, even when an ASSERT leaves the body
    // early.
    StartApi start;
    std::vector<ClientMessage> after_start;
    FakeGateway gateway([&](FakeSession& session) {
      const auto handshake = session.read_handshake();
      session.send_hello(version);
      start = session.expect<StartApi>();
      // Farm notices and the account list before nextValidId are not failures.
      session.send(ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""});
      session.send(ManagedAccounts{"DU1234567"});
      session.send(NextValidId{1});
      after_start = session.read_until_closed();
    });

    auto client = connect(gateway.address(), 7);
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ((*client)->server_version(), version);
    EXPECT_TRUE((*client)->is_connected());
    client = make_error(ConnectFailure::Other, "released");  // the only share: the socket closes

    // The script ends only once the client's socket has closed. With the client still held, its
    // last read would give up after kHangGuard and join() would return that failure.
    EXPECT_EQ(gateway.join(), "");
    EXPECT_EQ(start.client_id, 7);
    EXPECT_EQ(start.optional_capabilities, "");
    EXPECT_TRUE(after_start.empty());
  }
}

// A script that keeps reading after the point of failure stores what it receives in the vector,
// which must stay empty. Every entry of text_contains must occur in the error text.
struct FailureCase {
  const char* name;
  std::function<void(FakeSession&, std::vector<ClientMessage>&)> script;
  std::vector<std::string> text_contains;
  ConnectFailure kind;
  std::chrono::milliseconds timeout = 10s;
};

TEST_F(ClientConnect, FailureTextsNameTheCause) {
  const std::vector<FailureCase> cases = {
      {"client id in use (326)",
       [](FakeSession& s, auto&) {
         s.read_handshake();
         s.send_hello(kMaxServerVersion);
         s.expect<StartApi>();
         // The gateway's text carries no id number, so "client id 7" has to be added by the
         // client.
         s.send(ErrorMessage{-1, 326,
                             "Unable connect as the client id is already in use. Retry with a "
                             "unique client id.",
                             ""});
       },
       {"326", "already in use", "client id 7"},
       ConnectFailure::ClientIdInUse},
      {"326 in other words",
       [](FakeSession& s, auto&) {
         s.read_handshake();
         s.send_hello(kMaxServerVersion);
         s.expect<StartApi>();
         // This wording lacks "already in use", yet kind and text must match the case above: the
         // code 326 decides, and the gateway's own words are still passed on.
         s.send(ErrorMessage{-1, 326, "Unable to connect: duplicate client id.", ""});
       },
       {"326", "already in use", "duplicate client id"},
       ConnectFailure::ClientIdInUse},
      {"closed after startApi",
       [](FakeSession& s, auto&) {
         // The script simply returns here, and FakeGateway::run then closes the session, so the
         // client meets the end of the stream while it waits for nextValidId.
         s.read_handshake();
         s.send_hello(kMaxServerVersion);
         s.expect<StartApi>();
       },
       {"early eof", "nextValidId"},
       ConnectFailure::ClosedWhileOpening},
      {"reset right after the server version",
       [](FakeSession& s, auto&) {
         s.read_handshake();
         s.send_hello(kMaxServerVersion);
         s.reset();  // the client's startApi write, or the read after it, meets the reset
       },
       {"early eof", "client id 7"},
       ConnectFailure::ClosedWhileOpening},
      {"closed before the server version",
       [](FakeSession& s, auto&) { s.read_handshake(); },
       {"early eof", "server version"},
       ConnectFailure::ClosedWhileOpening},
      {"closed after the account list",
       [](FakeSession& s, auto&) {
         s.read_handshake();
         s.send_hello(kMaxServerVersion);
         s.expect<StartApi>();
         // The account list alone does not make a client ready; a close after it still counts as
         // one during the open.
         s.send(ManagedAccounts{"DU1234567"});
       },
       {"early eof"},
       ConnectFailure::ClosedWhileOpening},
      {"server version too old",
       [](FakeSession& s, auto& after) {
         s.read_handshake();
         // One below the lowest version, 100 - 1 = 99. The client must hang up without sending
         // startApi, which would otherwise land in `after`.
         s.send_hello(kMinServerVersion - 1);
         after = s.read_until_closed();
       },
       {"server version 99", "100..176"},
       ConnectFailure::Other},
      {"server version too new",
       [](FakeSession& s, auto& after) {
         s.read_handshake();
         s.send_hello(kMaxServerVersion + 1);
         after = s.read_until_closed();
       },
       {"server version 177", "100..176"},
       ConnectFailure::Other},
      {"silent after accepting",
       [](FakeSession& s, auto& after) {
         s.read_handshake();
         // Reading on keeps the socket open, so the client's own 250 ms limit ends the attempt.
         // Returning here would close the socket and give "early eof" instead.
         after = s.read_until_closed();
       },
       {"timed out", "250 ms", "server version"},
       ConnectFailure::Other,
       250ms},
      {"silent after startApi",
       [](FakeSession& s, auto& after) {
         s.read_handshake();
         s.send_hello(kMaxServerVersion);
         // Takes startApi out of the stream first, so that `after` holds only what follows it.
         s.expect<StartApi>();
         after = s.read_until_closed();
       },
       {"timed out", "nextValidId"},
       ConnectFailure::Other,
       250ms},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClientMessage> after;
    FakeGateway gateway([&](FakeSession& session) { c.script(session, after); });

    auto client = connect(gateway.address(), 7, c.timeout);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.kind(), c.kind) << client.error();
    for (const auto& part : c.text_contains) {
      EXPECT_NE(client.error().find(part), std::string::npos)
          << "\"" << part << "\" not in: " << client.error();
    }
    // Must come before the check of `after`, which the script's thread may still be filling until
    // it is joined.
    EXPECT_EQ(gateway.join(), "");
    EXPECT_TRUE(after.empty()) << "the client sent something after it had failed";
  }
}

TEST_F(ClientConnect, RefusedConnectionGivesTheSystemText) {
  const auto address = "127.0.0.1:" + std::to_string(closed_local_port());
  auto client = connect(address, 7, 2s);
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().find("Connection refused"), std::string::npos) << client.error();
  // The port stays out of the text: one such as 32600 would read as code 326.
  EXPECT_EQ(client.error().find(address), std::string::npos) << client.error();
  EXPECT_EQ(client.kind(), ConnectFailure::Other) << client.error();
}

// A host whose name holds the in-use code and does not resolve (the .invalid domain never
// does) is a plain failure: nothing about it says the client id is taken.
TEST_F(ClientConnect, AnUnresolvableHostIsNoRefusedClientId) {
  auto client = connect("gw326.invalid:4002", 7, 10s);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.kind(), ConnectFailure::Other) << client.error();
  EXPECT_NE(client.error().find("cannot resolve the gateway host \"gw326.invalid\""),
            std::string::npos)
      << client.error();
}

TEST_F(ClientConnect, MalformedAddressesAreRejectedBeforeConnecting) {
  // No gateway runs here. The ports include both neighbours of the valid range, 0 and 65536, one
  // past the largest 16-bit value; stray spaces are not trimmed but rejected.
  for (const char* address :
       {"", "127.0.0.1", "127.0.0.1:", ":4002", "127.0.0.1:port", "127.0.0.1:0", "127.0.0.1:65536",
        "127.0.0.1:-1", "127.0.0.1:4002 ", "127.0.0.1: 4002", "[]:4002", "my host:4002"}) {
    SCOPED_TRACE(address);
    auto client = connect(address, 7, 1s);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.kind(), ConnectFailure::Other) << client.error();
    // The kind is the same for a refused connection, so only this text shows that the address
    // itself was turned down.
    EXPECT_NE(client.error().find("invalid gateway address"), std::string::npos) << client.error();
  }
}

}  // namespace
}  // namespace quire::tws::testing
