// The feed against a scripted gateway that misbehaves: depth rows at ever new positions,
// over-long market makers, unreadable rows at full speed, contract details without end. Each
// case asserts a bounded outcome.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_fake_gateway.hpp"
#include "feed_support.hpp"
#include "quire/ibkr.hpp"

namespace quire::feed_test {
namespace {

using tws::testing::FakeGateway;
using tws::testing::FakeSession;
using Clock = std::chrono::steady_clock;

struct Gatewayed {
  rt::Runtime runtime{2};
  ibkr::ClientPtr client;

  explicit Gatewayed(const FakeGateway& gateway) {
    Args options;
    options.host = "127.0.0.1";
    options.port = gateway.port();
    options.client_id = 5;
    auto connected = rt::block_on(runtime.executor(), ibkr::connect(options));
    if (!connected.ok()) {
      ADD_FAILURE() << connected.error();
      return;
    }
    client = std::move(connected).value();
  }
};

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view head) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }));
}

struct PositionFlood {
  const char* name;
  int32_t requested;
  int32_t accepted;
  int rows;  // sent per side, at positions first_position, first_position + 1, ...
  int32_t first_position;
  bool one_price;          // every row at one price, or each at its own
  std::size_t name_bytes;  // of every market maker
};

// Whatever positions a gateway invents, the feed hands on only those it accepts, so the book
// built from them stays as small, and a reset empties it with one change.
TEST(DepthFeedFaults, RowsAtEverNewPositionsStayWithinTheAcceptedRows) {
  const std::vector<PositionFlood> cases = {
      {"all at one price", 10, 10, 5000, 0, true, 4},
      {"spread over prices", 10, 10, 5000, 0, false, 4},
      {"negative positions first", 10, 10, 3000, -1000, false, 4},
      {"a request above the cap", 1'000'000, ibkr::kMaxDepthRows, 3000, 0, true, 4},
      {"no rows requested", 0, ibkr::kMaxDepthRows, 1000, 0, false, 4},
      {"over-long market makers", 10, 10, 200, 0, true, 10'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client();
      const int32_t id = s.expect<tws::ReqMktDepth>().ticker_id;
      const std::string mm(c.name_bytes, 'M');
      for (int i = 0; i < c.rows; ++i) {
        const double price = c.one_price ? 10.0 : 10.0 + 0.01 * i;
        for (Side side : {Side::Ask, Side::Bid}) {
          s.send(tws::MarketDepthL2{id, c.first_position + i, mm, 0, side, price, 100, true});
        }
      }
      s.send(tws::ErrorMessage{id, 317, "Market depth data has been RESET.", ""});
      s.send(tws::MarketDepthL2{id, 0, "IEX", 0, Side::Bid, 9.0, 50, true});
    });
    Gatewayed live(gateway);
    ASSERT_TRUE(live.client);
    LogCapture log("quire::ibkr");
    auto rx =
        ibkr::subscribe_depth(live.runtime.executor(), live.client, "AAPL", c.requested, nullptr);
    live.client.reset();
    const auto updates = drain(live.runtime.executor(), rx);
    EXPECT_EQ(gateway.join(), "");

    DepthBook book("AAPL");
    std::size_t most_rows = 0;
    std::size_t clears = 0;
    std::size_t outside = 0;
    std::size_t long_names = 0;
    for (const auto& u : updates) {
      outside += u.position < 0 || u.position >= c.accepted ? 1 : 0;
      long_names += u.market_maker.size() > ibkr::kMaxVenueBytes ? 1 : 0;
      clears += u.operation == DepthOperation::Clear ? 1 : 0;
      book.apply(u);
      most_rows = std::max({most_rows, book.bids.size(), book.asks.size()});
    }
    const auto sent_in_range = static_cast<std::size_t>(
        std::clamp<int64_t>(int64_t{c.first_position} + c.rows, 0, c.accepted) -
        std::clamp<int64_t>(c.first_position, 0, c.accepted));
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(long_names, 0u);
    EXPECT_EQ(most_rows, sent_in_range);
    EXPECT_EQ(clears, 1u);            // the reset, once
    ASSERT_EQ(book.bids.size(), 1u);  // only the row after the reset
    EXPECT_TRUE(book.asks.empty());

    const auto lines = log.lines();
    const bool refusals = sent_in_range < static_cast<std::size_t>(c.rows);
    EXPECT_EQ(count_starting(lines, "WARN Depth row refused for AAPL: position "),
              refusals ? 1u : 0u);
    EXPECT_EQ(count_starting(lines, "WARN Depth row for AAPL: a market maker longer than 64 "),
              c.name_bytes > ibkr::kMaxVenueBytes ? 1u : 0u);
    // Every line but the count at the end is one of the kinds the stream may write.
    EXPECT_LE(lines.size(), 8u);
  }
}

// Rows whose price cannot be read, at full speed: each is an error in the stream, yet the log
// gets a bounded number of lines, and the rows that can be read still arrive.
TEST(DepthFeedFaults, UnreadableRowsAtFullSpeedKeepTheLogBounded) {
  constexpr int kRows = 100'000;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const int32_t id = s.expect<tws::ReqMktDepth>().ticker_id;
    std::string bad;
    for (const std::string& field :
         {std::string("13"), std::string("1"), std::to_string(id), std::string("0"),
          std::string("NSDQ"), std::string("0"), std::string("1"), std::string("not a price"),
          std::string("100"), std::string("1")}) {
      bad += field;
      bad += '\0';
    }
    const std::string one = tws::frame(bad);
    std::string flood;
    flood.reserve(one.size() * kRows);
    for (int i = 0; i < kRows; ++i) flood += one;
    s.send_raw(flood);
    s.send(tws::MarketDepthL2{id, 0, "IEX", 0, Side::Bid, 9.5, 50, true});
  });
  Gatewayed live(gateway);
  ASSERT_TRUE(live.client);
  LogCapture log("quire::ibkr");
  const auto start = Clock::now();
  auto rx = ibkr::subscribe_depth(live.runtime.executor(), live.client, "AAPL", 10, nullptr);
  live.client.reset();
  const auto updates = drain(live.runtime.executor(), rx);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() + 1;
  EXPECT_EQ(gateway.join(), "");

  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].price, 9.5);
  const auto lines = log.lines();
  const std::size_t errors = count_starting(lines, "WARN Depth error for AAPL: ");
  EXPECT_GE(errors, 1u);
  // The first line of each second and, once it has passed, one count.
  EXPECT_LE(errors, static_cast<std::size_t>(2 * seconds + 2)) << errors;
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("WARN Depth error for AAPL: ", 0) == 0;
  });
  ASSERT_NE(first, lines.end());
  EXPECT_NE(first->find("could not decode message 13"), std::string::npos) << *first;
  // Every error is accounted for: written, or counted in a summary.
  std::size_t accounted = 0;
  for (const auto& line : lines) {
    if (line.rfind("WARN Depth error for AAPL: ", 0) != 0) continue;
    const auto at = line.rfind(" ... repeated ");
    accounted += at == std::string::npos ? 1 : std::stoull(line.substr(at + 14));
  }
  EXPECT_EQ(accounted, static_cast<std::size_t>(kRows));
  EXPECT_EQ(lines.back(), "WARN Market depth stream ended for AAPL");
}

// Contract details without end and never the end marker: the lookup fails at its bound, says
// so once, and the connect goes on.
TEST(CompanyLookupFaults, DetailsWithoutEndFailTheLookupAtItsBound) {
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const int32_t id = s.expect<tws::ReqContractDetails>().req_id;
    tws::ContractDetails details;
    details.long_name = "APPLE INC";
    for (std::size_t i = 0; i < tws::kMaxContractDetails + 100; ++i) {
      s.send(tws::ContractData{id, details});
    }
    s.read_until_closed();
  });
  Gatewayed live(gateway);
  ASSERT_TRUE(live.client);
  LogCapture log("quire::ibkr");
  auto info = rt::block_on(live.runtime.executor(), ibkr::fetch_company_info(*live.client, "AAPL"));
  EXPECT_FALSE(info.has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN Failed to fetch contract details for AAPL: the gateway sent more "
                           "contract details for request ",
                           0),
            0u)
      << lines[0];
  live.client.reset();
  EXPECT_EQ(gateway.join(), "");
}

}  // namespace
}  // namespace quire::feed_test
