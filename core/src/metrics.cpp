// The per-frame statistics.

#include <cmath>

#include "quire/metrics.hpp"

namespace quire {
namespace {

int64_t total_size(const std::vector<AggregatedLevel>& levels) {
  int64_t total = 0;
  for (const AggregatedLevel& level : levels) total = saturating_add(total, level.total_size);
  return total;
}

std::optional<double> z_score(const RollingWindow<double, MetricsTracker::kWindow>& window,
                              double current) {
  const std::size_t n = window.size();
  if (n < MetricsTracker::kMinZSamples) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += window[i];
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = window[i] - mean;
    squares += d * d;
  }
  // Population variance: the window is the whole population we describe, not a sample.
  const double deviation = std::sqrt(squares / static_cast<double>(n));
  if (deviation > MetricsTracker::kMinDeviation) return (current - mean) / deviation;
  return 0.0;  // a flat window: the current pressure is exactly typical
}

}  // namespace

MetricsSnapshot MetricsTracker::update(const std::vector<AggregatedLevel>& bids,
                                       const std::vector<AggregatedLevel>& asks,
                                       std::optional<double> best_bid) {
  const int64_t bid_total = total_size(bids);
  const int64_t ask_total = total_size(asks);
  const auto b = static_cast<double>(bid_total);
  const auto a = static_cast<double>(ask_total);

  MetricsSnapshot snapshot;
  // With no ask size in view the ratio has no meaning; 1.0 reads as balanced.
  snapshot.pressure = ask_total > 0 ? b / a : 1.0;
  pressure_history.push(snapshot.pressure);
  snapshot.pressure_z = z_score(pressure_history, snapshot.pressure);

  // The sum is taken in floating point: two saturated totals must not overflow in int64.
  if (a + b > 0.0) cumulative_delta += (b - a) / (a + b);
  snapshot.cumulative_delta = cumulative_delta;

  if (best_bid) {
    if (last_bid) {
      if (*best_bid > *last_bid + kTickThreshold) {
        tick_history.push(1);
      } else if (*best_bid < *last_bid - kTickThreshold) {
        tick_history.push(-1);
      }
    }
    // Sub-threshold changes still move the reference, so slow drift is measured from the
    // latest bid, not from the last counted move.
    last_bid = best_bid;
  }

  for (std::size_t i = 0; i < tick_history.size(); ++i) {
    if (tick_history[i] > 0) ++snapshot.upticks;
    if (tick_history[i] < 0) ++snapshot.downticks;
  }
  return snapshot;
}

}  // namespace quire
