// What the gateway says about its own links (request id -1): which codes reach the open
// subscriptions, that every depth and tick subscription gets its copy in order, and the level
// each code is logged at.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_log_capture.hpp"
#include "client_test_support.hpp"

namespace quire::tws::testing {
namespace {

struct CodeCase {
  int32_t code;
  bool link_notice;
  const char* level;  // the level of the client's line; every case is logged
};

// The farm and link codes a gateway sends, the edges of the ranges, and codes just outside.
const std::vector<CodeCase> kCodes = {
    {1100, true, "warning"},  {1101, true, "warning"},  {1102, true, "info"},
    {1300, true, "warning"},  {2100, true, "debug"},    {2103, true, "warning"},
    {2104, true, "info"},     {2105, true, "warning"},  {2106, true, "info"},
    {2107, true, "debug"},    {2108, true, "debug"},    {2110, true, "warning"},
    {2157, true, "warning"},  {2158, true, "info"},     {2199, true, "debug"},
    {1099, false, "warning"}, {1103, false, "warning"}, {1299, false, "warning"},
    {1301, false, "warning"}, {2099, false, "warning"}, {2200, false, "warning"},
    {504, false, "warning"},
};

std::string text_for(int32_t code) { return "link text " + std::to_string(code); }

TEST(LinkNoticeCodes, AreTheLinkCodesAndTheNoticeRange) {
  for (const auto& c : kCodes) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_link_notice(c.code), c.link_notice);
  }
}

class ClientLinkNotices : public ClientTest {
 protected:
  void SetUp() override { client_logger()->set_level(spdlog::level::debug); }
  void TearDown() override { client_logger()->set_level(spdlog::level::info); }
};

TEST_F(ClientLinkNotices, ReachEveryOpenDepthAndTickSubscriptionInOrder) {
  const std::size_t before = client_lines().lines().size();
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    const int32_t depth_id = s.expect<ReqMktDepth>().ticker_id;
    const int32_t tick_id = s.expect<ReqTickByTickData>().req_id;
    const int32_t details_id = s.expect<ReqContractDetails>().req_id;
    s.send(MarketDepth{depth_id, 0, 0, Side::Bid, 10.0, 100});
    for (const auto& c : kCodes) s.send(ErrorMessage{-1, c.code, text_for(c.code), ""});
    s.send(MarketDepth{depth_id, 1, 0, Side::Bid, 9.5, 100});
    s.send(TickByTickLast{tick_id, 2, 1'700'000'000, 10.25, 300, 0, "ISLAND", ""});
    s.send(ContractDataEnd{details_id});
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);
  auto depth = run(client->subscribe_market_depth(stock("AAPL"), 10, true));
  ASSERT_TRUE(depth.ok()) << depth.error();
  auto ticks = run(client->subscribe_tick_by_tick(stock("AAPL"), "AllLast", 0, false));
  ASSERT_TRUE(ticks.ok()) << ticks.error();
  // A lookup in flight is not a stream: it neither receives the notices nor fails by them.
  auto details = run(client->contract_details(stock("AAPL")));
  EXPECT_TRUE(details.ok()) << details.error();
  const auto depth_replies = drain(*depth);
  const auto tick_replies = drain(*ticks);
  EXPECT_EQ(gateway.join(), "");

  std::vector<int32_t> expected;
  for (const auto& c : kCodes) {
    if (c.link_notice) expected.push_back(c.code);
  }
  const auto notices_in = [](const auto& replies) {
    std::vector<int32_t> codes;
    for (const auto& reply : replies) {
      if (const auto* link = std::get_if<LinkNotice>(&reply)) {
        EXPECT_EQ(link->message, text_for(link->code));
        codes.push_back(link->code);
      }
    }
    return codes;
  };
  EXPECT_EQ(notices_in(depth_replies), expected);
  EXPECT_EQ(notices_in(tick_replies), expected);
  // Between the rows that came before and after them, in the order sent.
  ASSERT_EQ(depth_replies.size(), expected.size() + 2);
  EXPECT_TRUE(std::holds_alternative<MarketDepth>(depth_replies.front()));
  EXPECT_TRUE(std::holds_alternative<MarketDepth>(depth_replies.back()));
  ASSERT_EQ(tick_replies.size(), expected.size() + 1);
  EXPECT_TRUE(std::holds_alternative<TickByTickLast>(tick_replies.back()));

  const auto all = client_lines().lines();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  for (const auto& c : kCodes) {
    SCOPED_TRACE(c.code);
    const std::string kind = c.link_notice ? "code" : "error";
    const std::string line = std::string(c.level) + " gateway " + gateway.address() + ": " + kind +
                             " " + std::to_string(c.code) + ": " + text_for(c.code);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
}

}  // namespace
}  // namespace quire::tws::testing
