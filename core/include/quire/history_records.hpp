#pragma once
// The history as records that outlive the recorder: what the recorder hands to the store as it
// records, and what the store gives back to seed a recorder at start or at a connect. Times are
// Unix milliseconds (UTC); prices are price keys (price_key, 0.0001 steps).

#include <cstdint>
#include <optional>
#include <vector>

#include "quire/book.hpp"

namespace quire::history {

// Who took the other side of a print: a buyer lifting the offer, a seller hitting the bid, or
// neither (a print between the best prices, or no book to judge it by).
enum class Aggressor : int8_t { Sell = -1, Between = 0, Buy = 1 };

// One size resting at one price of one side over [from_ms, to_ms). A run still open is handed
// out with to_ms at the time it was taken, and again, longer, the next time: a store keeps one
// row per (side, key, from_ms) and lets the later one win.
struct RunRecord {
  Side side = Side::Bid;
  int64_t key = 0;
  int64_t size = 0;
  int64_t from_ms = 0;
  int64_t to_ms = 0;

  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

// One print as the gateway reported it, never merged with another.
struct PrintRecord {
  int64_t t_ms = 0;
  int64_t key = 0;
  int64_t size = 0;
  Aggressor side = Aggressor::Between;

  friend bool operator==(const PrintRecord&, const PrintRecord&) = default;
};

// The best prices from t_ms on; none when that side of the book is empty.
struct QuoteRecord {
  int64_t t_ms = 0;
  std::optional<int64_t> bid_key;
  std::optional<int64_t> ask_key;

  friend bool operator==(const QuoteRecord&, const QuoteRecord&) = default;
};

// Whether the depth data is current from t_ms on.
struct HealthRecord {
  int64_t t_ms = 0;
  bool live = true;

  friend bool operator==(const HealthRecord&, const HealthRecord&) = default;
};

// One symbol's records, each list in time order (runs by from_ms).
struct Records {
  std::vector<RunRecord> runs;
  std::vector<PrintRecord> prints;
  std::vector<QuoteRecord> quotes;
  std::vector<HealthRecord> health;

  bool empty() const { return runs.empty() && prints.empty() && quotes.empty() && health.empty(); }
};

}  // namespace quire::history
