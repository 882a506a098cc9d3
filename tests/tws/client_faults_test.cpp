// A gateway that misbehaves: floods of lines it causes, contract details without end, a frame
// left half sent, and the open's time limit racing its completion. Each case asserts a bounded
// outcome: a failed request, an ended stream, a log of bounded size.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "client_fake_gateway.hpp"
#include "client_log_capture.hpp"
#include "client_test_support.hpp"
#include "connection.hpp"
#include "quire/tws/log_limit.hpp"

namespace quire::tws::testing {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> logger_on(std::shared_ptr<LineSink> sink) {
  auto logger = std::make_shared<spdlog::logger>("test", std::move(sink));
  logger->set_level(spdlog::level::info);
  return logger;
}

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view part) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// ---- the limiter -------------------------------------------------------------------------

using Clock = LineLimiter::Clock;
constexpr std::string_view kKindA = "kind a {}";
constexpr std::string_view kKindB = "kind b {}";

struct Call {
  std::string_view kind;  // empty: flush at `at`
  Clock::duration at;
  std::string text;
  int64_t detail = 0;
};

struct LimiterCase {
  const char* name;
  std::vector<Call> calls;
  bool flush_all_at_end;
  std::vector<std::string> written;
};

TEST(LineLimiterTest, WritesTheFirstOfAKindAndCountsTheRestOfItsSecond) {
  const std::vector<LimiterCase> cases = {
      {"lines a second apart are all written",
       {{kKindA, 0ms, "a1"}, {kKindA, 1000ms, "a2"}, {kKindA, 2500ms, "a3"}},
       false,
       {"warning a1", "warning a2", "warning a3"}},
      {"a burst is one line and, once its second has passed, one count",
       {{kKindA, 0ms, "a1"},
        {kKindA, 10ms, "a2"},
        {kKindA, 20ms, "a3"},
        {kKindA, 999ms, "a4"},
        {kKindA, 1000ms, "a5"}},
       false,
       {"warning a1", "warning a4 ... repeated 3 times", "warning a5"}},
      {"kinds are counted apart, and any line writes the counts that are due",
       {{kKindA, 0ms, "a1"},
        {kKindB, 5ms, "b1"},
        {kKindA, 10ms, "a2"},
        {kKindB, 15ms, "b2"},
        {kKindB, 1200ms, "b3"}},
       false,
       {"warning a1", "warning b1", "warning a2 ... repeated 1 times",
        "warning b2 ... repeated 1 times", "warning b3"}},
      {"a flush writes only the counts whose second has passed",
       {{kKindA, 0ms, "a1"}, {kKindA, 1ms, "a2"}, {{}, 500ms, ""}, {{}, 1001ms, ""}},
       false,
       {"warning a1", "warning a2 ... repeated 1 times"}},
      {"the end of a stream writes what is pending at once",
       {{kKindA, 0ms, "a1"}, {kKindA, 1ms, "a2"}, {kKindA, 2ms, "a3"}},
       true,
       {"warning a1", "warning a3 ... repeated 2 times"}},
      {"nothing pending, nothing written", {{kKindA, 0ms, "a1"}}, true, {"warning a1"}},
      {"details of one site are kinds of their own",
       {{kKindA, 0ms, "code 1", 1}, {kKindA, 1ms, "code 2", 2}, {kKindA, 2ms, "code 1 again", 1}},
       true,
       {"warning code 1", "warning code 2", "warning code 1 again ... repeated 1 times"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<LineSink>();
    auto logger = logger_on(sink);
    LineLimiter limiter;
    const Clock::time_point start = Clock::now();
    for (const auto& call : c.calls) {
      if (call.kind.empty()) {
        limiter.flush(start + call.at);
      } else {
        limiter.write(logger, spdlog::level::warn, call.kind, call.detail, call.text,
                      start + call.at);
      }
    }
    if (c.flush_all_at_end) limiter.flush_all();
    EXPECT_EQ(sink->lines(), c.written);
  }
}

// A gateway inventing error codes cannot make the limiter grow or the log flood: past the
// limit of kinds, new details of a site share one kind.
TEST(LineLimiterTest, ManyDetailsShareOneKindPastTheLimit) {
  auto sink = std::make_shared<LineSink>();
  auto logger = logger_on(sink);
  LineLimiter limiter;
  const Clock::time_point start = Clock::now();
  constexpr int64_t kCodes = 100'000;
  for (int64_t code = 0; code < kCodes; ++code) {
    limiter.write(logger, spdlog::level::warn, kKindA, code, "code " + std::to_string(code), start);
  }
  limiter.flush_all();
  const auto lines = sink->lines();
  // One line per kind up to the limit, one more for the shared kind, and its count.
  ASSERT_EQ(lines.size(), LineLimiter::kMaxKinds + 2);
  EXPECT_EQ(lines[LineLimiter::kMaxKinds],
            "warning code " + std::to_string(LineLimiter::kMaxKinds));
  EXPECT_EQ(lines.back(), "warning code " + std::to_string(kCodes - 1) + " ... repeated " +
                              std::to_string(kCodes - LineLimiter::kMaxKinds - 1) + " times");
}

TEST(LineLimiterTest, CutsLongLinesAtACharacterBoundary) {
  // "é" is two bytes: a cut between them would leave half a character. The leading "x" puts
  // the character boundaries at odd offsets.
  std::string long_text = "x";
  while (long_text.size() < 2 * LineLimiter::kMaxLineBytes) long_text += "\xC3\xA9";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"short", false},
      {std::string(LineLimiter::kMaxLineBytes, 'y'), false},
      {long_text, true},
      {std::string(5'000'000, 'z'), true},
  };
  for (const auto& [text, cut] : cases) {
    SCOPED_TRACE(text.size());
    const std::string out = cut_line(text, text.size(), LineLimiter::kMaxLineBytes);
    EXPECT_LE(out.size(), LineLimiter::kMaxLineBytes);
    if (!cut) {
      EXPECT_EQ(out, text);
      continue;
    }
    const std::string note = " ... (cut, " + std::to_string(text.size()) + " bytes)";
    ASSERT_GT(out.size(), note.size());
    EXPECT_EQ(out.substr(out.size() - note.size()), note);
    const std::string kept = out.substr(0, out.size() - note.size());
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
    // The kept part ends on a whole character: the next byte of the text starts one.
    EXPECT_NE(static_cast<unsigned char>(text[kept.size()]) & 0xC0, 0x80);
  }

  // Through the formatting front end, a line built from a huge argument is cut the same way.
  auto sink = std::make_shared<LineSink>();
  LineLimiter limiter;
  limiter.log(logger_on(sink), spdlog::level::warn, 0, "huge {}", std::string(100'000, 'h'));
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_LE(sink->lines()[0].size(), std::string("warning ").size() + LineLimiter::kMaxLineBytes);
  EXPECT_NE(sink->lines()[0].find("(cut, 100005 bytes)"), std::string::npos);
}

// ---- floods through the client -----------------------------------------------------------

class ClientFaults : public ClientTest {
 protected:
  void SetUp() override { client_lines(); }

  Result<std::shared_ptr<Client>, ConnectError> connect_with_stall_limit(
      std::string address, std::chrono::milliseconds limit) {
    return run(Client::connect(std::move(address), 7, 10s, limit));
  }
};

// Frames the client cannot decode, at full speed: a bounded number of lines, the first of them
// naming the fault, however many frames came.
TEST_F(ClientFaults, UndecodableFramesAtFullSpeedKeepTheLogBounded) {
  constexpr int kFrames = 200'000;
  const std::size_t before = client_lines().lines().size();
  ReqMktDepth request;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    request = s.expect<ReqMktDepth>();
    // Empty frames, and rows for no request whose price cannot be read, in one stream.
    std::string flood;
    std::string bad_row;
    for (const char* field : {"13", "1", "999", "0", "X", "0", "1", "abc", "100", "1"}) {
      bad_row += field;
      bad_row += '\0';
    }
    bad_row = frame(bad_row);
    for (int i = 0; i < kFrames; ++i) flood += i % 2 == 0 ? frame("") : bad_row;
    s.send_raw(flood);
    s.send(MarketDepth{request.ticker_id, 0, 0, Side::Bid, 10.0, 100});  // the end of the flood
    s.read_until_closed();
  });
  const auto start = Clock::now();
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto subscription = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(subscription.ok());
  auto row = next(*subscription);
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(std::holds_alternative<MarketDepth>(*row));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() + 1;
  const auto all = client_lines().lines();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("could not decode message"), std::string::npos) << lines.front();
  // Per second of flood at most the first line and one count for each of the two kinds.
  EXPECT_LE(lines.size(), static_cast<std::size_t>(4 * seconds + 4)) << lines.size();
  for (const auto& line : lines) EXPECT_LE(line.size(), LineLimiter::kMaxLineBytes + 16);

  subscription = make_error("released");
  client.reset();
  EXPECT_EQ(gateway.join(), "");
}

struct DetailsFlood {
  const char* name;
  int replies;
  std::size_t long_name_bytes;
};

// A lookup stops collecting at its bounds and fails at once, long before its time limit; the
// connection serves the next request as usual.
TEST_F(ClientFaults, ContractDetailsWithoutEndFailAtTheirBounds) {
  const std::vector<DetailsFlood> cases = {
      {"more replies than a lookup may hold", static_cast<int>(kMaxContractDetails) + 50, 10},
      {"more bytes than a lookup may hold", 4, kMaxContractDetailsBytes / 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client();
      const int32_t id = s.expect<ReqContractDetails>().req_id;
      ContractDetails details;
      details.contract = stock("AAPL");
      details.long_name = std::string(c.long_name_bytes, 'n');
      for (int i = 0; i < c.replies; ++i) s.send(ContractData{id, details});  // never a 52
      const int32_t next_id = s.expect<ReqContractDetails>().req_id;
      s.send(ContractData{next_id, details});
      s.send(ContractDataEnd{next_id});
      s.read_until_closed();
    });
    auto client = connected(gateway.address());
    ASSERT_NE(client, nullptr);
    auto flooded = run(client->contract_details(stock("AAPL"), 120s));
    ASSERT_FALSE(flooded.ok());
    EXPECT_NE(flooded.error().find("more contract details"), std::string::npos) << flooded.error();
    auto after = run(client->contract_details(stock("AAPL"), 120s));
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->size(), 1u);
    client.reset();
    EXPECT_EQ(gateway.join(), "");
  }
}

// ---- a frame left half sent --------------------------------------------------------------

TEST_F(ClientFaults, AFrameLeftHalfSentEndsTheConnection) {
  const std::size_t before = client_lines().lines().size();
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const auto request = s.expect<ReqMktDepth>();
    s.send(MarketDepth{request.ticker_id, 0, 0, Side::Bid, 10.0, 100});
    // A header promising 100 bytes, ten of them, then silence until the client gives up.
    s.send_raw(std::string("\0\0\0\x64", 4) + std::string(10, 'x'));
    s.read_until_closed();
  });
  auto client = connect_with_stall_limit(gateway.address(), 300ms);
  ASSERT_TRUE(client.ok()) << client.error();
  auto subscription = run((*client)->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(subscription.ok());
  auto row = next(*subscription);
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(next(*subscription).has_value());  // the stream ended with the connection
  EXPECT_FALSE((*client)->is_connected());
  EXPECT_EQ(gateway.join(), "");

  const auto all = client_lines().lines();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  EXPECT_EQ(count_containing(lines, "left a frame unfinished for 300 ms (14 bytes received)"), 1u);
  for (const auto& line : lines) {
    if (line.find("left a frame unfinished") != std::string::npos) {
      EXPECT_EQ(line.rfind("warning ", 0), 0u) << line;
    }
  }
}

TEST_F(ClientFaults, AQuietGatewayBetweenWholeMessagesIsNotAFault) {
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const auto request = s.expect<ReqMktDepth>();
    s.send(MarketDepth{request.ticker_id, 0, 0, Side::Bid, 10.0, 100});
    std::this_thread::sleep_for(1s);  // several stall limits without a byte
    s.send(MarketDepth{request.ticker_id, 0, 1, Side::Bid, 10.5, 200});
    s.read_until_closed();
  });
  auto client = connect_with_stall_limit(gateway.address(), 200ms);
  ASSERT_TRUE(client.ok()) << client.error();
  auto subscription = run((*client)->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(subscription.ok());
  for (double price : {10.0, 10.5}) {
    auto row = next(*subscription);
    ASSERT_TRUE(row.has_value());
    ASSERT_TRUE(std::holds_alternative<MarketDepth>(*row));
    EXPECT_EQ(std::get<MarketDepth>(*row).price, price);
  }
  EXPECT_TRUE((*client)->is_connected());
  subscription = make_error("released");
  client = make_error(ConnectFailure::Other, "released");
  EXPECT_EQ(gateway.join(), "");
}

// ---- the open's time limit against its completion ----------------------------------------

// The open's timer expires while the strand is busy, after the last reply of the open has
// arrived: both completions are queued, the open's first. The open succeeds, and the timer's
// completion that runs after it must leave the fresh connection alone.
TEST_F(ClientFaults, AnExpiryQueuedBehindASuccessfulOpenLeavesTheConnectionAlone) {
  constexpr auto kLimit = 2s;
  std::promise<void> strand_blocked;
  auto blocked = strand_blocked.get_future();
  std::shared_ptr<Link> link;
  std::promise<std::shared_ptr<Link>> link_ready;
  auto link_future = link_ready.get_future();
  Clock::time_point opened_at;

  FakeGateway gateway([&](FakeSession& s) {
    s.read_handshake();
    s.send_hello(kMaxServerVersion);
    s.expect<StartApi>();
    auto target = link_future.get();
    // The client is now waiting for nextValidId. Hold its strand past the open's limit.
    std::this_thread::sleep_for(200ms);
    asio::post(target->strand(), [&] {
      strand_blocked.set_value();
      std::this_thread::sleep_until(opened_at + kLimit + 500ms);
    });
    blocked.wait();
    s.send(NextValidId{1});  // arrives while the strand is held, before the timer expires
    const int32_t id = s.expect<ReqContractDetails>().req_id;
    s.send(ContractDataEnd{id});
    s.read_until_closed();
  });

  auto where = parse_gateway_address(gateway.address());
  ASSERT_TRUE(where.ok());
  link = std::make_shared<Link>(runtime_.executor(), gateway.address());
  opened_at = Clock::now();
  link_ready.set_value(link);
  const ConnectStatus opened = rt::block_on(
      runtime_.executor(),
      asio::co_spawn(link->strand(), link->open(*where, 7, kLimit), asio::use_awaitable));
  if (!opened.ok()) {
    // Under extreme load the timer may run first; then the open reports the time limit, which
    // is also a sound outcome.
    EXPECT_NE(opened.error().find("timed out"), std::string::npos) << opened.error();
    link->close();
    gateway.join();
    return;
  }
  link->start_reader(kFrameStallLimit);
  auto client = std::make_shared<Client>(std::make_shared<Connection>(link));
  link.reset();
  std::this_thread::sleep_for(100ms);  // whatever the timer's completion does, it has done it
  EXPECT_TRUE(client->is_connected());
  auto details = run(client->contract_details(stock("AAPL"), 60s));
  EXPECT_TRUE(details.ok()) << details.error();
  client.reset();
  EXPECT_EQ(gateway.join(), "");
}

}  // namespace
}  // namespace quire::tws::testing
