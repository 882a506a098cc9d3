#include "quire/rt/ticker.hpp"

#include <algorithm>

namespace quire::rt {

Ticker::Ticker(Clock::duration period, Clock::time_point start)
    : period_(std::max(period, Clock::duration(1))), next_(start) {}

bool Ticker::poll(Clock::time_point now) {
  if (now < next_) return false;
  next_ += period_;
  if (next_ <= now) {
    // Whole periods only, so the deadline stays on the grid that began at start.
    next_ += ((now - next_) / period_ + 1) * period_;
  }
  return true;
}

Task<void> Ticker::tick() {
  while (!poll(Clock::now())) co_await detail::sleep_until(next_);
}

}  // namespace quire::rt
