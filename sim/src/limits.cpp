/*
 * Pacing rules worked out from state and a clock reading the caller passes in, so one state object
 * must be kept for as long as its limit should hold.
 */
#include "limits.hpp"

#include <algorithm>

namespace quire::sim {

std::optional<LimitClock::duration> take_tick_by_tick(TickByTickPacing& pacing,
                                                      const std::string& symbol,
                                                      LimitClock::time_point now,
                                                      LimitClock::duration interval) {
  if (interval <= LimitClock::duration::zero()) return std::nullopt;
  const auto last = pacing.last_served.find(symbol);
  // With 15 s, a request 10 s after the last served one returns 5 s; one exactly 15 s after is
  // served.
  if (last != pacing.last_served.end() && now - last->second < interval) {
    return interval - (now - last->second);
  }
  pacing.last_served[symbol] = now;
  return std::nullopt;
}

bool take_message(MessageRate& rate, LimitClock::time_point now, uint32_t per_second) {
  if (per_second == 0) return true;
  const auto second = std::chrono::seconds(1);
  while (!rate.served.empty() && now - rate.served.front() >= second) rate.served.pop_front();
  if (rate.served.size() >= per_second) return false;
  rate.served.push_back(now);
  return true;
}

int rows_served(int asked, uint32_t max_rows) {
  if (max_rows == 0) return asked;
  // Compared in 64 bits, so a cap above int's range cannot turn negative.
  return static_cast<int>(std::min<int64_t>(asked, max_rows));
}

LimitClock::duration seconds_duration(double seconds) {
  return std::chrono::duration_cast<LimitClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace quire::sim
