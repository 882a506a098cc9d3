// The client's write pacing on a fake clock: whatever the pattern of sends, no one-second window
// (nor the pacer's longer one) holds more than the limit, and no message waits longer than that
// rule needs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "write_pacer.hpp"

namespace quire::tws {
namespace {

using namespace std::chrono_literals;
using Clock = WritePacer::Clock;

struct PaceCase {
  std::string name;
  std::size_t limit;
  Clock::duration window;
  // When each message is handed to the writer, from the start of the run.
  std::vector<Clock::duration> handed;
};

std::vector<Clock::duration> burst(std::size_t n, Clock::duration at) {
  return std::vector<Clock::duration>(n, at);
}

std::vector<Clock::duration> spread(std::size_t n, Clock::duration from, Clock::duration step) {
  std::vector<Clock::duration> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(from + step * static_cast<int>(i));
  return out;
}

std::vector<Clock::duration> join(std::vector<Clock::duration> a,
                                  const std::vector<Clock::duration>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class WritePacerCases : public testing::TestWithParam<PaceCase> {};

TEST_P(WritePacerCases, KeepsEverySecondWithinTheLimitAndHoldsNothingLonger) {
  const PaceCase& c = GetParam();
  WritePacer pacer(c.limit, c.window);
  const Clock::time_point start{std::chrono::hours(1)};
  std::vector<Clock::time_point> sent;
  Clock::time_point writer_free = start;  // one write at a time, in order
  for (std::size_t i = 0; i < c.handed.size(); ++i) {
    const Clock::time_point ready = std::max(start + c.handed[i], writer_free);
    const Clock::time_point slot = pacer.next_slot(ready);
    ASSERT_GE(slot, ready) << "message " << i;
    // The least wait the rule allows: none, or until the message `limit` places back is a
    // window old.
    Clock::time_point least = ready;
    if (i >= c.limit) least = std::max(least, sent[i - c.limit] + c.window);
    EXPECT_EQ(slot, least) << "message " << i << " held longer than the rule needs";
    pacer.sent(slot);
    sent.push_back(slot);
    writer_free = slot;
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::size_t in_second = 0;
    std::size_t in_window = 0;
    for (std::size_t j = i; j < sent.size(); ++j) {
      in_second += sent[j] < sent[i] + 1s;
      in_window += sent[j] < sent[i] + c.window;
    }
    EXPECT_LE(in_second, c.limit) << "the second from message " << i;
    EXPECT_LE(in_window, c.limit) << "the window from message " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, WritePacerCases,
    testing::Values(
        PaceCase{"AConnectsFirstMessagesGoAtOnce", kMaxMessagesPerSecond, kPaceWindow,
                 burst(12, 0ms)},
        PaceCase{"ExactlyTheLimitAtOnce", kMaxMessagesPerSecond, kPaceWindow, burst(50, 0ms)},
        PaceCase{"FourTimesTheLimitAtOnce", kMaxMessagesPerSecond, kPaceWindow, burst(200, 0ms)},
        PaceCase{"ASliderDragOfEightyInHalfASecond", kMaxMessagesPerSecond, kPaceWindow,
                 spread(80, 0ms, 6ms)},
        PaceCase{"ASteadyThirtyThreeASecondIsNeverHeld", kMaxMessagesPerSecond, kPaceWindow,
                 spread(200, 0ms, 30ms)},
        PaceCase{"ABurstAfterAQuietSpell", kMaxMessagesPerSecond, kPaceWindow,
                 join(burst(49, 0ms), burst(100, 2500ms))},
        PaceCase{"BurstsStraddlingASecond", kMaxMessagesPerSecond, kPaceWindow,
                 join(burst(30, 900ms), burst(40, 1100ms))},
        PaceCase{"ASmallLimitOverASecond", 3, 1s, spread(20, 0ms, 100ms)}),
    [](const testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

TEST(WritePacer, ASteadyStreamIsNeverHeldOnceTheBurstIsSpent) {
  WritePacer pacer(2, 1s);
  const Clock::time_point t0{std::chrono::hours(1)};
  pacer.sent(t0);
  pacer.sent(t0 + 10ms);
  EXPECT_EQ(pacer.next_slot(t0 + 20ms), t0 + 1s);
  EXPECT_EQ(pacer.next_slot(t0 + 1s + 5ms), t0 + 1s + 5ms);
}

}  // namespace
}  // namespace quire::tws
