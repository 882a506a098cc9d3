#pragma once
// A periodic beat on a fixed grid that skips the ticks it missed instead of bursting to catch up.

#include <chrono>

#include "quire/rt/runtime.hpp"

namespace quire::rt {

class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  // The first tick is due at `start`. A period below one clock unit is taken as one unit.
  explicit Ticker(Clock::duration period, Clock::time_point start = Clock::now());

  Clock::time_point deadline() const { return next_; }
  Clock::duration period() const { return period_; }

  // When a tick is due at `now`, consumes it and moves the deadline to the first grid point
  // after `now`, so a late poll yields one tick, not one per missed period.
  bool poll(Clock::time_point now);

  // Waits for the next tick and consumes it. Cancellable.
  Task<void> tick();

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace quire::rt
