// Open-addressing table for the rows of one book side.

#include <bit>
#include <utility>

#include "quire/book/depth_book.hpp"

namespace quire {
namespace {

constexpr std::size_t kMinCapacity = 16;

}  // namespace

// Fibonacci hashing: positions are small consecutive integers, and the multiply spreads them
// over the whole table instead of piling runs of keys into one probe chain.
std::size_t PositionMap::home(int32_t position) const {
  const uint32_t h = static_cast<uint32_t>(position) * 0x9E3779B9u;
  return static_cast<std::size_t>(h >> shift_);
}

const BookEntry* PositionMap::find(int32_t position) const {
  if (size_ == 0) return nullptr;
  for (std::size_t i = home(position);; i = (i + 1) & mask_) {
    if (!used_[i]) return nullptr;
    if (slots_[i].first == position) return &slots_[i].second;
  }
}

BookEntry* PositionMap::find(int32_t position) {
  return const_cast<BookEntry*>(std::as_const(*this).find(position));
}

void PositionMap::grow() {
  const std::size_t capacity = slots_.empty() ? kMinCapacity : slots_.size() * 2;
  std::vector<value_type> old_slots(capacity);
  std::vector<uint8_t> old_used(capacity, 0);
  old_slots.swap(slots_);
  old_used.swap(used_);
  mask_ = capacity - 1;
  shift_ = 32u - static_cast<unsigned>(std::countr_zero(capacity));
  for (std::size_t i = 0; i < old_slots.size(); ++i) {
    if (!old_used[i]) continue;
    std::size_t j = home(old_slots[i].first);
    while (used_[j]) j = (j + 1) & mask_;
    slots_[j] = std::move(old_slots[i]);
    used_[j] = 1;
  }
}

void PositionMap::insert_or_assign(int32_t position, BookEntry&& entry) {
  if (BookEntry* existing = find(position)) {
    *existing = std::move(entry);
    return;
  }
  // At most half full keeps the probe chains short.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  std::size_t i = home(position);
  while (used_[i]) i = (i + 1) & mask_;
  slots_[i].first = position;
  slots_[i].second = std::move(entry);
  used_[i] = 1;
  ++size_;
}

bool PositionMap::erase(int32_t position) {
  if (size_ == 0) return false;
  std::size_t hole = home(position);
  for (;; hole = (hole + 1) & mask_) {
    if (!used_[hole]) return false;
    if (slots_[hole].first == position) break;
  }
  // Backward shift: pull later members of the probe chain into the hole whenever their home
  // does not lie cyclically in (hole, j], so every key stays reachable without tombstones.
  for (std::size_t j = (hole + 1) & mask_; used_[j]; j = (j + 1) & mask_) {
    const std::size_t k = home(slots_[j].first);
    const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
    if (stays) continue;
    slots_[hole] = std::move(slots_[j]);
    hole = j;
  }
  slots_[hole].second = BookEntry{};
  used_[hole] = 0;
  --size_;
  return true;
}

void PositionMap::clear() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (used_[i]) slots_[i].second = BookEntry{};
    used_[i] = 0;
  }
  size_ = 0;
}

}  // namespace quire
