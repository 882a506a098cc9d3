#pragma once
// The depth book of one symbol: rows under the feed's row position, one table per side, and
// their aggregation into the price ladder the view shows. The program's feed, the simulator's
// row check and the tests all hold this one book, so the rules of a row live here only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quire/book/row_model.hpp"
#include "quire/tws/side.hpp"

namespace quire {

// Clear is no row of the wire: the feed sends it when the gateway resets its book (error 317),
// and it empties both sides whatever the row model.
enum class DepthOperation : uint8_t { Insert = 0, Update = 1, Delete = 2, Clear = 3 };
using tws::Side;  // as the codec reads it from the wire: one enum from the socket to the page

// One change of one depth row, as the feed delivers it.
struct DepthUpdate {
  int32_t position = 0;
  std::string market_maker;
  DepthOperation operation = DepthOperation::Insert;
  Side side = Side::Bid;
  double price = 0.0;
  int64_t size = 0;
};

// One stored row.
struct BookEntry {
  std::string market_maker;
  double price = 0.0;
  int64_t size = 0;

  friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

// Position -> row, open addressing with linear probing and backward-shift deletion. A side
// holds a few dozen rows that churn constantly; with no tombstones, inserts and deletes never
// degrade the probe lengths, and the table never shrinks, so a book in steady state stops
// allocating.
class PositionMap {
 public:
  using value_type = std::pair<int32_t, BookEntry>;

  class const_iterator {
   public:
    using value_type = PositionMap::value_type;
    using reference = const value_type&;
    using pointer = const value_type*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return map_->slots_[index_]; }
    pointer operator->() const { return &map_->slots_[index_]; }
    const_iterator& operator++() {
      ++index_;
      skip_empty();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    friend class PositionMap;
    const_iterator(const PositionMap* map, std::size_t index) : map_(map), index_(index) {
      skip_empty();
    }
    void skip_empty() {
      while (index_ < map_->used_.size() && !map_->used_[index_]) ++index_;
    }
    const PositionMap* map_ = nullptr;
    std::size_t index_ = 0;
  };

  PositionMap() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return slots_.size(); }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, slots_.size()); }

  const BookEntry* find(int32_t position) const;
  BookEntry* find(int32_t position);
  bool contains(int32_t position) const { return find(position) != nullptr; }

  // Stores `entry` under `position`, replacing what was there.
  void insert_or_assign(int32_t position, BookEntry&& entry);
  // Removes the row at `position`; false when there was none.
  bool erase(int32_t position);
  void clear();

 private:
  std::size_t home(int32_t position) const;
  void grow();

  std::vector<value_type> slots_;
  std::vector<uint8_t> used_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
};

// One price level of one side of the ladder.
struct AggregatedLevel {
  double price = 0.0;
  int64_t total_size = 0;
  std::vector<std::pair<std::string, int64_t>> exchanges;  // largest size first

  friend bool operator==(const AggregatedLevel&, const AggregatedLevel&) = default;
};

// The ladder groups prices at 0.0001: price * 10000 rounded half away from zero, saturated to
// the int64 range; NaN gives 0.
int64_t price_key(double price);

// Sum of two sizes, saturated to the int64 range: a gateway can send any size, and a wrapped
// total would show a huge level as a negative one.
int64_t saturating_add(int64_t a, int64_t b);

// The most rows a side of a shifting book holds: inserts push the last row out beyond it. A
// keyed book holds no more either, as the feed accepts no position past it.
inline constexpr int32_t kMaxRowsPerSide = 500;

class DepthBook {
 public:
  using SideMap = PositionMap;
  using Clock = std::chrono::steady_clock;

  explicit DepthBook(std::string_view symbol, RowModel model = RowModel::Key);

  // RowModel::Key: Insert/Update with a non-zero size store the row at its position (replacing
  // any row there); Delete, or a size of 0, removes it. Rows at other positions never move.
  //
  // RowModel::Shift: each side is a list, keyed 0..n-1. Insert at p moves the rows at p and
  // below down by one and puts the new row at p (past the end it appends; beyond
  // kMaxRowsPerSide the last row is dropped). Delete at p removes it and moves the rows below
  // up. Update replaces the row at p. An Update or Delete past the end (or below 0) changes
  // nothing and is counted in past_end_updates / past_end_deletes. A row of size 0 keeps its
  // place in the list, so that later positions still point at the rows the gateway means, but
  // is shown nowhere.
  //
  // Clear empties both sides in either model. Every call counts in update_count.
  //
  // Rows with a non-finite price are stored like any other, so that a later change at their
  // position behaves as usual, but aggregate() and the best prices skip them: such a price
  // cannot be ordered, and dropping the update instead would leave a stale row on show.
  void apply(DepthUpdate update);

  // Rows of one side merged by price key, best first (descending for bids), cut to `depth`
  // levels. Within a level the pairs are ordered by size, largest first. Rows of size 0 are
  // left out.
  static std::vector<AggregatedLevel> aggregate(const SideMap& side, std::size_t depth,
                                                bool descending);

  // Over all shown rows: finite prices, sizes other than 0.
  std::optional<double> best_bid() const;
  std::optional<double> best_ask() const;

  // steady_clock's clock read at the kernel tick's resolution (a few ms); last_update uses it.
  static Clock::time_point coarse_now();

  std::string symbol;
  RowModel row_model = RowModel::Key;
  Clock::time_point last_update;
  SideMap bids;
  SideMap asks;
  uint64_t update_count = 0;
  uint64_t past_end_updates = 0;  // RowModel::Shift only
  uint64_t past_end_deletes = 0;

 private:
  void apply_shifting(DepthUpdate& update);
};

}  // namespace quire
