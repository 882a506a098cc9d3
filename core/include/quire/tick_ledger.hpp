#pragma once
// When this process last asked a gateway for each symbol's tick-by-tick trades. Gateways take no
// more than one such request for an instrument within kTickByTickGap and answer another with a
// pacing violation, so every request of one application (across symbol switches, depth changes
// and reconnects) is claimed here first. Any thread.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quire {

// The gateway's rule: one tick-by-tick request per instrument within this time.
inline constexpr std::chrono::seconds kTickByTickGap{15};
// What the ledger keeps between two requests by default: the rule and a second more, since a
// request claimed here may still wait in the client's write pacer before it reaches the gateway.
inline constexpr std::chrono::seconds kTickRequestSpacing =
    kTickByTickGap + std::chrono::seconds(1);

class TickLedger {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TickLedger(Clock::duration spacing = kTickRequestSpacing) : spacing_(spacing) {}
  TickLedger(const TickLedger&) = delete;
  TickLedger& operator=(const TickLedger&) = delete;

  // The earliest moment from `now` on at which a request for `symbol` may go.
  Clock::time_point free_at(std::string_view symbol, Clock::time_point now) const;
  // Records a request for `symbol` at `now` when one may go then; false, recording nothing,
  // when another was made less than the spacing ago. Checking and recording are one step, so
  // two feeds for one symbol can never both go.
  bool claim(std::string_view symbol, Clock::time_point now);

  Clock::duration spacing() const { return spacing_; }

 private:
  const Clock::duration spacing_;
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point, std::less<>> last_;  // guarded by mutex_
};

}  // namespace quire
