#pragma once
// How many depth rows a side a gateway really sends. Some send at most a fixed number (10 has
// been seen) whatever was asked; asking again for more at every step of the depth slider then
// only costs requests. The depth feed judges it from the rows themselves, and the application
// remembers it per symbol.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quire/book.hpp"

namespace quire::ibkr {

// Rows that must arrive, with both sides' deepest position unchanged and equal, before the
// judge believes a cap. A thin book reaches some depth on each side too, but its two sides
// seldom end at the same position and their depths move as orders come and go; a gateway's cap
// holds both sides at one position however busy the book. Five hundred rows are a few seconds
// of an active stock.
inline constexpr uint64_t kRowsToJudgeCap = 500;

// Fed every row of one depth request, in order. A cap is found when both sides' deepest
// position is the same, below what was asked, and stays so for kRowsToJudgeCap rows.
class RowCapJudge {
 public:
  explicit RowCapJudge(int32_t asked) : asked_(asked) {}

  // The cap (rows a side), the one time the evidence suffices; nullopt otherwise.
  std::optional<int32_t> seen(Side side, int32_t position);

 private:
  int32_t asked_;
  int32_t deepest_bid_ = -1;
  int32_t deepest_ask_ = -1;
  uint64_t steady_rows_ = 0;  // rows since either deepest position last changed
  bool judged_ = false;
};

// What each symbol's gateway was found to send. Any thread.
class DepthRowCaps {
 public:
  std::optional<int32_t> cap(std::string_view symbol) const;
  // True when this is news (no cap, or another one, was known).
  bool learn(std::string_view symbol, int32_t rows);
  // A row arrived at or past the cap: the gateway sends more after all.
  void forget(std::string_view symbol);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int32_t, std::less<>> caps_;  // guarded by mutex_
};

}  // namespace quire::ibkr
