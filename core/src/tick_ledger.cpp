/*
 * Spaces claims on one symbol at least spacing_ apart by remembering when the last was granted.
 */
#include "quire/tick_ledger.hpp"

namespace quire {

// Reserves nothing: another caller may claim first.
TickLedger::Clock::time_point TickLedger::free_at(std::string_view symbol,
                                                  Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto found = last_.find(symbol);
  if (found == last_.end()) return now;
  const Clock::time_point free = found->second + spacing_;
  return free > now ? free : now;
}

bool TickLedger::claim(std::string_view symbol, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = last_.find(symbol);
  if (found == last_.end()) {
    last_.emplace(std::string(symbol), now);
    return true;
  }
  // A refusal keeps the stored time, so early retries do not postpone the next grant.
  if (now < found->second + spacing_) return false;
  found->second = now;
  return true;
}

}  // namespace quire
