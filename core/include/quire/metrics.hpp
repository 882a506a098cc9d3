#pragma once
// Order-flow statistics over the sequence of ladder frames: book pressure, its z-score over the
// last 20 frames, the cumulative delta and the recent moves of the best bid.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quire/book.hpp"

namespace quire {

// A queue of the last N values in a fixed array with room for N + 1, so that a push may
// overfill it by one before the oldest is dropped: no allocation, ever.
template <class T, std::size_t N>
class RollingWindow {
 public:
  static constexpr std::size_t kLength = N;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return storage_.size(); }
  // i-th value, oldest first.
  T operator[](std::size_t i) const { return storage_[(head_ + i) % storage_.size()]; }

  void push(T value) {
    storage_[(head_ + size_) % storage_.size()] = value;
    ++size_;
    if (size_ > N) {
      head_ = (head_ + 1) % storage_.size();
      --size_;
    }
  }

 private:
  std::array<T, N + 1> storage_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct MetricsSnapshot {
  double pressure = 1.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  uint32_t upticks = 0;
  uint32_t downticks = 0;
};

class MetricsTracker {
 public:
  static constexpr std::size_t kWindow = 20;
  static constexpr std::size_t kMinZSamples = 5;
  static constexpr double kMinDeviation = 1e-9;
  static constexpr double kTickThreshold = 0.00001;

  // `bids` and `asks` are the levels of the frame as shown (already cut to the display depth);
  // `best_bid` is the book's best bid over all rows. Allocates nothing.
  MetricsSnapshot update(const std::vector<AggregatedLevel>& bids,
                         const std::vector<AggregatedLevel>& asks, std::optional<double> best_bid);

  std::optional<double> last_bid;
  RollingWindow<double, kWindow> pressure_history;
  RollingWindow<int8_t, kWindow> tick_history;
  double cumulative_delta = 0.0;
};

}  // namespace quire
