#pragma once
// Helpers shared by the run-time tests.

#include <chrono>
#include <thread>

#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::rt::testing {

using namespace std::chrono_literals;

// Gives spawned tasks the chance to run up to their next wait. Only ever used before checking
// that something has NOT happened yet, so a slow machine can make such a check weaker but
// never make it fail.
inline void settle_briefly() { std::this_thread::sleep_for(30ms); }

// Waits until `done()` holds, for as long as a loaded machine may need; false if it never did.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline void join(Executor ex, const TaskHandle& h) { block_on(ex, h.join()); }

}  // namespace quire::rt::testing
