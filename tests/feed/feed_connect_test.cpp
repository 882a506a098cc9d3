// Opening the gateway connection: the client-id retry and its log lines.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "feed_support.hpp"
#include "quire/ibkr.hpp"

namespace quire::feed_test {
namespace {

// One scenario for the retry test: the simulator is told which ids are taken, connect starts at
// `base`, and the log must then hold exactly `expected`, in that order.
struct RetryCase {
  const char* name;
  int32_t base;
  std::string ids_in_use;  // --ids-in-use, empty for none
  bool succeeds;
  // The simulator's port is known only once it runs, after these tables are built, so the test
  // body fills in the address.
  std::vector<std::string> expected;  // with {a} for the address
};

// Replaces the first {a} only. A line without one, such as "WARN Client ID 7 in use, trying 8",
// comes back unchanged.
std::string with_address(std::string line, const std::string& address) {
  const auto at = line.find("{a}");
  if (at != std::string::npos) line.replace(at, 3, address);
  return line;
}

// The log of a connect from id 7 that finds every id taken: ten attempts (7 to 16) with nine
// warnings between them, 19 lines. For n = 0 the attempt has no retry note; for n = 1 it reads
// "client_id=8, retry 2/10".
std::vector<std::string> ten_in_use_lines() {
  std::vector<std::string> lines;
  for (int n = 0; n < 10; ++n) {
    const int id = 7 + n;
    lines.push_back("INFO Connecting to IBKR at {a} (client_id=" + std::to_string(id) +
                    (n == 0 ? "" : ", retry " + std::to_string(n + 1) + "/10") + ")");
    // The tenth attempt is the last, so no warning announces an id after 16.
    if (n < 9) {
      lines.push_back("WARN Client ID " + std::to_string(id) + " in use, trying " +
                      std::to_string(id + 1));
    }
  }
  return lines;
}

class ConnectRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ConnectRetry, LogsEachAttemptAndStopsWhereItShould) {
  const RetryCase& c = GetParam();
  std::vector<std::string> args;
  if (!c.ids_in_use.empty()) args = {"--ids-in-use", c.ids_in_use};
  auto sim = start_sim(args);
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  // Must exist before connect runs, or the first attempt's line would be missing from the
  // comparison.
  LogCapture log("quire::ibkr");

  Args options;
  options.host = "127.0.0.1";
  options.port = sim->port();
  options.client_id = c.base;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));

  EXPECT_EQ(client.ok(), c.succeeds);
  // When the ids run out, the caller must still see the gateway's in-use code in the error text.
  if (!client.ok()) {
    EXPECT_NE(client.error().find("326"), std::string::npos) << client.error();
  }
  const std::string address = "127.0.0.1:" + std::to_string(sim->port());
  std::vector<std::string> expected;
  for (const auto& line : c.expected) expected.push_back(with_address(line, address));
  // Compares the whole log, so an extra attempt, a missing warning or a changed order fails the
  // case.
  EXPECT_EQ(log.lines(), expected);
}

// The ten-id case also marks 17 as taken, one past the last id tried, so only the limit of ten
// ends it. Near the 32-bit maximum just two ids remain, so two attempts are logged and no warning
// follows the second. The names become test name suffixes, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ids, ConnectRetry,
    ::testing::Values(
        RetryCase{
            "free",
            7,
            "",
            true,
            {"INFO Connecting to IBKR at {a} (client_id=7)", "INFO Connected to IBKR at {a}"}},
        RetryCase{
            "seven_and_eight_in_use",
            7,
            "7,8",
            true,
            {"INFO Connecting to IBKR at {a} (client_id=7)", "WARN Client ID 7 in use, trying 8",
             "INFO Connecting to IBKR at {a} (client_id=8, retry 2/10)",
             "WARN Client ID 8 in use, trying 9",
             "INFO Connecting to IBKR at {a} (client_id=9, retry 3/10)",
             "WARN Connected with alternate client_id=9 (original 7 was in use)"}},
        RetryCase{"all_ten_in_use", 7, "7,8,9,10,11,12,13,14,15,16,17", false, ten_in_use_lines()},
        // Ids past the 32-bit maximum are never tried.
        RetryCase{"base_near_the_largest_id",
                  std::numeric_limits<int32_t>::max() - 1,
                  "2147483646,2147483647",
                  false,
                  {"INFO Connecting to IBKR at {a} (client_id=2147483646)",
                   "WARN Client ID 2147483646 in use, trying 2147483647",
                   "INFO Connecting to IBKR at {a} (client_id=2147483647, retry 2/10)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connect, RefusedFailsAtOnceWithTheSystemText) {
  rt::Runtime runtime(2);
  LogCapture log("quire::ibkr");
  Args options;
  options.host = "127.0.0.1";
  options.port = closed_port();
  options.client_id = 7;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().find("refused"), std::string::npos) << client.error();
  const auto lines = log.lines();
  // A single line shows that there was neither a second attempt nor an in-use warning.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO Connecting to IBKR at 127.0.0.1:" + std::to_string(options.port) +
                          " (client_id=7)");
}

// The failure text must not carry the port: a port such as 32600 would read as code 326.
TEST(Connect, ARefusedPortThatContainsTheInUseCodeIsNotRetried) {
  uint16_t port = 0;
  // Every candidate from 32600 to 32699 has 326 in its digits; the loop ends at the first one that
  // can be bound.
  for (uint16_t candidate = 32600; candidate < 32700 && port == 0; ++candidate) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    std::error_code ec;
    probe.open(asio::ip::tcp::v4(), ec);
    // The error_code overloads report a taken port in `ec` instead of throwing, so the loop moves
    // on to the next candidate.
    if (!ec) probe.bind({asio::ip::make_address("127.0.0.1"), candidate}, ec);
    if (!ec) port = candidate;  // bound, so nothing listens there; released on scope exit
  }
  ASSERT_NE(port, 0);
  rt::Runtime runtime(2);
  LogCapture log("quire::ibkr");
  Args options;
  options.host = "127.0.0.1";
  options.port = port;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(log.lines().size(), 1u) << client.error();
}

TEST(Connect, AGatewayThatClosesDuringTheHandshakeIsRetriedAsAnIdInUse) {
  auto sim = start_sim({"--close-on-handshake"});
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  LogCapture log("quire::ibkr");
  Args options;
  options.host = "127.0.0.1";
  options.port = sim->port();
  options.client_id = 100;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().find("early eof"), std::string::npos) << client.error();
  const auto lines = log.lines();
  // Ten attempts and the nine warnings between them; ids run from 100 to 109.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines.back(), "INFO Connecting to IBKR at 127.0.0.1:" + std::to_string(sim->port()) +
                              " (client_id=109, retry 10/10)");
}

// A host that does not resolve (the .invalid domain never does) fails at once, however its name
// reads: nothing about it says the client id is taken.
TEST(Connect, AnUnresolvableHostIsTriedOnce) {
  rt::Runtime runtime(2);
  LogCapture log("quire::ibkr");
  Args options;
  // The name contains 326 on purpose: an error text quoting the host must not be taken for the
  // in-use code.
  options.host = "gw326.invalid";
  options.port = 4002;
  options.client_id = 7;
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().find("cannot resolve the gateway host"), std::string::npos)
      << client.error();
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "INFO Connecting to IBKR at gw326.invalid:4002 (client_id=7)"});
}

// The decision rests on the kind of failure, not on its text, which may contain a host or port
// with the same digits.
TEST(Connect, WhichFailuresCountAsAnIdInUse) {
  const struct {
    tws::ConnectFailure failure;
    bool in_use;
  } cases[] = {
      {tws::ConnectFailure::ClientIdInUse, true},
      {tws::ConnectFailure::ClosedWhileOpening, true},
      {tws::ConnectFailure::Other, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ibkr::client_id_in_use(c.failure), c.in_use) << static_cast<int>(c.failure);
  }
}

}  // namespace
}  // namespace quire::feed_test
