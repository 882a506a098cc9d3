// The tick-by-tick ledger on a fake clock: one request per symbol per spacing, whoever asks.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quire/tick_ledger.hpp"

namespace quire {
namespace {

using namespace std::chrono_literals;
using Clock = TickLedger::Clock;

// One step of a case. Steps run in order on one ledger, so a granted step changes what later ones
// for the same symbol must expect.
struct Ask {
  std::string symbol;
  Clock::duration at;  // from the start of the case
  bool granted;
  Clock::duration free_at;  // what free_at answered just before, from the start
};

struct LedgerCase {
  std::string name;
  std::vector<Ask> asks;
};

class TickLedgerCases : public testing::TestWithParam<LedgerCase> {};

TEST_P(TickLedgerCases, GrantsOneRequestPerSymbolPerSpacing) {
  TickLedger ledger(15s);
  // Every time in a case is an offset from this fixed point, so no step waits on a real clock.
  const Clock::time_point t0{std::chrono::hours(2)};
  for (const Ask& a : GetParam().asks) {
    // Asked before the claim, since a grant moves the answer: at 15s AAPL is free at 15s, and once
    // claimed, at 30s. For a symbol already free, the answer is the time asked about, not an
    // earlier one.
    EXPECT_EQ(ledger.free_at(a.symbol, t0 + a.at), t0 + a.free_at)
        << a.symbol << " at " << a.at.count();
    EXPECT_EQ(ledger.claim(a.symbol, t0 + a.at), a.granted) << a.symbol << " at " << a.at.count();
  }
}

// The spacing runs from the last grant and its end is inclusive: 14999ms is refused, 15s granted.
// Had the refusal at 10s counted, AAPL would wait until 25s and the claim at 20s would fail.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TickLedgerCases,
    testing::Values(
        LedgerCase{"AFirstRequestGoesAtOnce", {{"AAPL", 0s, true, 0s}}},
        LedgerCase{"AQuickSwitchBackWaits",
                   {{"AAPL", 0s, true, 0s},
                    {"MSFT", 3s, true, 3s},
                    {"AAPL", 6s, false, 15s},
                    {"AAPL", 14999ms, false, 15s},
                    {"AAPL", 15s, true, 15s},
                    {"AAPL", 16s, false, 30s}}},
        LedgerCase{"SymbolsNeverWaitForEachOther",
                   {{"AAPL", 0s, true, 0s}, {"MSFT", 0s, true, 0s}, {"KO", 1s, true, 1s}}},
        LedgerCase{"ARefusedClaimDoesNotMoveTheTurn",
                   {{"AAPL", 0s, true, 0s},
                    {"AAPL", 5s, false, 15s},
                    {"AAPL", 10s, false, 15s},
                    {"AAPL", 20s, true, 20s}}},
        LedgerCase{"ALateRequestGoesAtOnce", {{"AAPL", 0s, true, 0s}, {"AAPL", 60s, true, 60s}}}),
    [](const testing::TestParamInfo<LedgerCase>& info) { return info.param.name; });

TEST(TickLedger, TheDefaultSpacingKeepsTheGatewaysRuleWithRoomForThePacer) {
  TickLedger ledger;
  EXPECT_GT(ledger.spacing(), kTickByTickGap);
  const Clock::time_point t0{std::chrono::hours(2)};
  // The two claims below are measured from this grant, so the test stops without it.
  ASSERT_TRUE(ledger.claim("AAPL", t0));
  // Refused because the default spacing is strictly longer than the gap.
  EXPECT_FALSE(ledger.claim("AAPL", t0 + kTickByTickGap));
  EXPECT_TRUE(ledger.claim("AAPL", t0 + ledger.spacing()));
}

}  // namespace
}  // namespace quire
