#pragma once
// The limits a real gateway keeps on what a client asks of it. The clock is the caller's, so
// that the rules are checked without waiting for them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace quire::sim {

using LimitClock = std::chrono::steady_clock;

// Documented: no more than one tick-by-tick request for the same instrument within 15 seconds.
// Kept per symbol across every connection of the gateway.
inline constexpr double kTickByTickIntervalSeconds = 15.0;
// The gateway's documentation names no code for a request inside those 15 s; this one, its
// code for too many tick-by-tick requests, stands in for it.
inline constexpr int32_t kTickByTickPacedCode = 10190;
// Documented: the API takes at most 50 messages a second from a client; beyond, error 100.
inline constexpr uint32_t kMaxMessagesPerSecond = 50;
inline constexpr int32_t kMessageRateCode = 100;

struct TickByTickPacing {
  std::map<std::string, LimitClock::time_point> last_served;  // by symbol
};

// Takes the symbol's one request of `interval` (zero or less: no limit): nullopt when it may
// be served (its interval starts now), otherwise how long until it may. A refused request
// does not move the interval.
std::optional<LimitClock::duration> take_tick_by_tick(TickByTickPacing& pacing,
                                                      const std::string& symbol,
                                                      LimitClock::time_point now,
                                                      LimitClock::duration interval);

struct MessageRate {
  std::deque<LimitClock::time_point> served;  // the last served messages, at most per_second
};

// True when one more message may be served now: fewer than `per_second` (0: no limit) were
// served within the second before it. A message refused here does not count.
bool take_message(MessageRate& rate, LimitClock::time_point now, uint32_t per_second);

// The rows a side a depth request gets: what it asked, at most `max_rows` when that is not 0.
int rows_served(int asked, uint32_t max_rows);

// Seconds as a clock duration, for the options' figures.
LimitClock::duration seconds_duration(double seconds);

}  // namespace quire::sim
