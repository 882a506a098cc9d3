#pragma once
// Spaces the messages of one connection so that no second ever carries more than a gateway
// takes. A burst up to the limit goes at once, so a connect's first requests are never held.

#include <chrono>
#include <cstddef>
#include <deque>

namespace quire::tws {

// Gateways accept at most this many messages a second from a client and answer more with
// error 100.
inline constexpr std::size_t kMaxMessagesPerSecond = 50;

class WritePacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WritePacer(std::size_t per_second = kMaxMessagesPerSecond) : limit_(per_second) {}

  // The earliest moment from `now` on at which the next message may go without a one-second
  // window ever holding more than the limit.
  Clock::time_point next_slot(Clock::time_point now) const;
  // A message went out at `at` (not before the last one recorded).
  void sent(Clock::time_point at);

 private:
  std::size_t limit_;
  // The send times of the last `limit_` messages, oldest first. The next message may go once the
  // oldest of them is a full second old.
  std::deque<Clock::time_point> recent_;
};

}  // namespace quire::tws
