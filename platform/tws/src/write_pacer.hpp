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
// The pacer counts them over a longer time than the gateway's second: the gateway counts when
// it reads a message, and it reads the first of a burst later than they were written, so that
// a burst paced to the exact second can still reach it within one.
inline constexpr std::chrono::milliseconds kPaceWindow{1250};

class WritePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` messages in any `window`; a limit of 0 paces nothing.
  explicit WritePacer(std::size_t limit = kMaxMessagesPerSecond,
                      Clock::duration window = kPaceWindow)
      : limit_(limit), window_(window) {}

  // The earliest moment from `now` on at which the next message may go without any window
  // ever holding more than the limit.
  Clock::time_point next_slot(Clock::time_point now) const;
  // A message went out at `at` (not before the last one recorded).
  void sent(Clock::time_point at);

 private:
  std::size_t limit_;
  Clock::duration window_;
  // The send times of the last `limit_` messages, oldest first. The next message may go once the
  // oldest of them is a full window old.
  std::deque<Clock::time_point> recent_;
};

}  // namespace quire::tws
