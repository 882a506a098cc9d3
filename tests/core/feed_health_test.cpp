// Whether a live connection's data is current: what each sequence of gateway codes, rows and an
// end leaves the condition at, and that each change is counted once.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/feed_health.hpp"

namespace quire {
namespace {

// One step of a sequence: a gateway code, a row (code 0), or the end (code -1).
constexpr int32_t kRow = 0;
constexpr int32_t kEnd = -1;

struct HealthCase {
  const char* name;
  std::vector<int32_t> steps;
  FeedState state;
  int32_t code;
  bool resubscribe;
  uint64_t changes;
};

void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }

class FeedHealthSequence : public ::testing::TestWithParam<HealthCase> {};

TEST_P(FeedHealthSequence, EndsInState) {
  const HealthCase& c = GetParam();
  FeedHealth health("AAPL");
  for (int32_t step : c.steps) {
    if (step == kRow) {
      health.row();
    } else if (step == kEnd) {
      health.ended("the gateway closed the connection");
    } else {
      health.gateway_code(step);
    }
  }
  const FeedCondition now = health.current();
  EXPECT_EQ(now.state, c.state);
  EXPECT_EQ(now.code, c.code);
  EXPECT_EQ(now.resubscribe, c.resubscribe);
  EXPECT_EQ(health.generation(), c.changes);
  EXPECT_EQ(now.reason.empty(), c.state == FeedState::Live);
}

using S = FeedState;
INSTANTIATE_TEST_SUITE_P(
    Core, FeedHealthSequence,
    ::testing::Values(
        HealthCase{"rows_only", {kRow, kRow}, S::Live, 0, false, 0},
        HealthCase{"link_lost", {1100}, S::Interrupted, 1100, false, 1},
        HealthCase{"link_lost_rows_do_not_restore", {1100, kRow}, S::Interrupted, 1100, false, 1},
        HealthCase{"kept_then_row", {1100, 1102, kRow}, S::Live, 0, false, 2},
        HealthCase{"kept_without_row_stays", {1100, 1102}, S::Interrupted, 1100, false, 1},
        HealthCase{"farm_broken_then_ok", {2103, 2104, kRow}, S::Live, 0, false, 2},
        HealthCase{"server_link_broken", {2110}, S::Interrupted, 2110, false, 1},
        // Each subscription of the connection hears a link code: one change, one line.
        HealthCase{"link_lost_heard_twice", {1100, 1100}, S::Interrupted, 1100, false, 1},
        HealthCase{
            "lost_again_before_a_row", {1100, 1102, 1100, kRow}, S::Interrupted, 1100, false, 1},
        HealthCase{"link_then_farm", {1100, 2103}, S::Interrupted, 2103, false, 2},
        HealthCase{"restored_data_lost", {1100, 1101, kRow}, S::Lost, 1101, true, 2},
        HealthCase{"halted", {kRow, 316, kRow}, S::Lost, 316, true, 1},
        HealthCase{"competing_session", {10197}, S::Lost, 10197, false, 1},
        HealthCase{"unknown_symbol", {200}, S::Lost, 200, false, 1},
        HealthCase{"depth_lines_full", {309, 309, 309}, S::Lost, 309, false, 1},
        HealthCase{"no_subscription", {354}, S::Lost, 354, false, 1},
        HealthCase{"further_subscription", {10089}, S::Lost, 10089, false, 1},
        HealthCase{"no_depth", {10092}, S::Lost, 10092, false, 1},
        HealthCase{"port_reset", {1300}, S::Lost, 1300, false, 1},
        HealthCase{"lost_outranks_link", {354, 1100, 1102, kRow}, S::Lost, 354, false, 1},
        HealthCase{"restore_does_not_revive_lost", {1101, 1102, kRow}, S::Lost, 1101, true, 1},
        HealthCase{"notices_change_nothing", {2152, 317, 2106, 2158, 2108}, S::Live, 0, false, 0},
        HealthCase{"restore_while_live", {1102, kRow}, S::Live, 0, false, 0},
        HealthCase{"ended", {1100, kEnd}, S::Ended, 0, false, 2},
        HealthCase{"nothing_after_end", {kEnd, 1100, 1102, kRow, kEnd}, S::Ended, 0, false, 1}));

TEST(FeedHealth, StaleRestoreDoesNotReviveALaterInterruption) {
  // A restore seen before the next loss must not make the first row after that loss "live".
  FeedHealth health("AAPL");
  health.gateway_code(2103);
  health.gateway_code(2104);
  health.gateway_code(1100);
  health.row();
  EXPECT_EQ(health.current().state, FeedState::Interrupted);
  EXPECT_EQ(health.current().code, 1100);
}

}  // namespace
}  // namespace quire
