// The pacer's schedule: a steady beat by default, a random place in each slot when asked.

#include <gtest/gtest.h>

#include <chrono>

#include "pacer.hpp"

namespace quire::sim {
namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using Clock = std::chrono::steady_clock;

Clock::time_point at(const Pacer& p, double seconds) {
  return p.start + duration_cast<Clock::duration>(duration<double>(seconds));
}

TEST(Pacer, EachMessageGoesAtItsPlaceInItsOwnSlot) {
  struct Case {
    double rate;
    double place;
  } cases[] = {{10, 1.0}, {10, 0.25}, {10, 1e-6}, {2, 0.5}, {1000, 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " place " << c.place);
    Pacer p{c.rate};
    p.place = c.place;
    for (uint64_t k = 0; k < 5; ++k) {
      p.sent = k;
      const double due = (double(k) + c.place) / c.rate;
      EXPECT_NEAR(duration<double>(next_due(p) - p.start).count(), due, 1e-9);
      EXPECT_EQ(due_now(p, at(p, due - 0.01 / c.rate)), 0u);
      EXPECT_EQ(due_now(p, at(p, due + 0.01 / c.rate)), 1u);
      // A wake one slot late finds the next message owed as well.
      EXPECT_EQ(due_now(p, at(p, due + 1.01 / c.rate)), 2u);
    }
  }
}

}  // namespace
}  // namespace quire::sim
