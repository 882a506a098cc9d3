/*
 * Works out from row positions how many rows per side actually arrive when fewer than asked for
 * do, and keeps one such count per symbol behind a mutex.
 */
#include "quire/row_cap.hpp"

namespace quire::ibkr {

std::optional<int32_t> RowCapJudge::seen(Side side, int32_t position) {
  int32_t& deepest = side == Side::Bid ? deepest_bid_ : deepest_ask_;
  if (position > deepest) {
    deepest = position;
    steady_rows_ = 0;
    judged_ = false;  // a cap said before was wrong; a later one may be said again
    return std::nullopt;
  }
  ++steady_rows_;
  if (judged_ || deepest_bid_ != deepest_ask_ || deepest_bid_ < 0) return std::nullopt;
  // Positions count from 0: deepest 9 on both sides means 10 rows, returned once if more were
  // asked for and kRowsToJudgeCap rows in succession went no deeper.
  const int32_t rows = deepest_bid_ + 1;
  if (rows >= asked_ || steady_rows_ < kRowsToJudgeCap) return std::nullopt;
  judged_ = true;
  return rows;
}

std::optional<int32_t> DepthRowCaps::cap(std::string_view symbol) const {
  std::lock_guard lock(mutex_);
  auto found = caps_.find(symbol);
  if (found == caps_.end()) return std::nullopt;
  return found->second;
}

// False means the same count was already stored.
bool DepthRowCaps::learn(std::string_view symbol, int32_t rows) {
  std::lock_guard lock(mutex_);
  auto found = caps_.find(symbol);
  if (found != caps_.end() && found->second == rows) return false;
  caps_.insert_or_assign(std::string(symbol), rows);
  return true;
}

void DepthRowCaps::forget(std::string_view symbol) {
  std::lock_guard lock(mutex_);
  auto found = caps_.find(symbol);
  if (found != caps_.end()) caps_.erase(found);
}

}  // namespace quire::ibkr
