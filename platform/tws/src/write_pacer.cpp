/*
 * next_slot() only computes a time and records nothing, so a caller must report each send through
 * sent() for the pacing to hold.
 */
#include "write_pacer.hpp"

namespace quire::tws {

WritePacer::Clock::time_point WritePacer::next_slot(Clock::time_point now) const {
  if (limit_ == 0 || recent_.size() < limit_) return now;
  const Clock::time_point free_at = recent_.front() + window_;
  return free_at > now ? free_at : now;
}

void WritePacer::sent(Clock::time_point at) {
  if (limit_ == 0) return;
  recent_.push_back(at);
  while (recent_.size() > limit_) recent_.pop_front();
}

}  // namespace quire::tws
