// The judge of a gateway's row cap, fed rows as a depth stream sends them: a cap is said once,
// only when both sides stay at one depth below what was asked for long enough, never for a thin
// or uneven book.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quire/row_cap.hpp"

namespace quire::ibkr {
namespace {

struct Row {
  Side side;
  int32_t position;
};

// `rounds` times: every position below `bid_rows` on the bid side and `ask_rows` on the ask side.
std::vector<Row> sweeps(int32_t bid_rows, int32_t ask_rows, uint64_t rounds) {
  std::vector<Row> out;
  for (uint64_t r = 0; r < rounds; ++r) {
    for (int32_t p = 0; p < bid_rows; ++p) out.push_back({Side::Bid, p});
    for (int32_t p = 0; p < ask_rows; ++p) out.push_back({Side::Ask, p});
  }
  return out;
}

std::vector<Row> then(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct CapCase {
  std::string name;
  int32_t asked;
  std::vector<Row> rows;
  std::vector<int32_t> said;  // every cap the judge gave, in order
};

class RowCapCases : public testing::TestWithParam<CapCase> {};

TEST_P(RowCapCases, SaysACapOnlyOnEvidence) {
  const CapCase& c = GetParam();
  RowCapJudge judge(c.asked);
  std::vector<int32_t> said;
  for (const Row& r : c.rows) {
    if (std::optional<int32_t> cap = judge.seen(r.side, r.position)) said.push_back(*cap);
  }
  EXPECT_EQ(said, c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RowCapCases,
    testing::Values(CapCase{"TenASideWhenFiftyWereAsked", 50, sweeps(10, 10, 60), {10}},
                    CapCase{"SaidOnceHoweverLongItLasts", 50, sweeps(10, 10, 500), {10}},
                    CapCase{"TooFewRowsToJudge", 50, sweeps(10, 10, 20), {}},
                    CapCase{"AllTheRowsAskedForAreNoCap", 10, sweeps(10, 10, 100), {}},
                    CapCase{"AnUnevenThinBookIsNoCap", 50, sweeps(4, 6, 200), {}},
                    CapCase{"ABookThatKeepsDeepeningIsNoCap",
                            50,
                            then(then(sweeps(3, 3, 40), sweeps(6, 6, 40)), sweeps(9, 9, 20)),
                            {}},
                    CapCase{"ACapProvedWrongIsSaidAgainWhenItSettles",
                            50,
                            then(sweeps(5, 5, 60), sweeps(8, 8, 40)),
                            {5, 8}},
                    CapCase{"OneSideAloneIsNoCap", 50, sweeps(10, 0, 100), {}}),
    [](const testing::TestParamInfo<CapCase>& info) { return info.param.name; });

TEST(DepthRowCaps, LearnsForgetsAndSaysWhatIsNews) {
  DepthRowCaps caps;
  EXPECT_EQ(caps.cap("AAPL"), std::nullopt);
  EXPECT_TRUE(caps.learn("AAPL", 10));
  EXPECT_FALSE(caps.learn("AAPL", 10));
  EXPECT_EQ(caps.cap("AAPL"), 10);
  EXPECT_EQ(caps.cap("MSFT"), std::nullopt);
  EXPECT_TRUE(caps.learn("AAPL", 12));
  caps.forget("AAPL");
  EXPECT_EQ(caps.cap("AAPL"), std::nullopt);
  EXPECT_TRUE(caps.learn("AAPL", 12));
}

}  // namespace
}  // namespace quire::ibkr
