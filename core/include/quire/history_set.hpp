#pragma once
// The histories of every symbol watched in this run, one recorder each, within one memory bound
// for all of them. Switching to a symbol and back finds its earlier minutes where they were,
// with the time away not live. Not thread-safe: one owner at a time.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "quire/history.hpp"

namespace quire::history {

class Histories {
 public:
  // `big_print` as for Recorder; `max_bytes` bounds all histories together.
  explicit Histories(std::optional<int64_t> big_print = std::nullopt,
                     std::size_t max_bytes = kMaxStoredBytes);

  // Records `symbol` from `now_ms` on. The symbol watched before stops at `now_ms`. A symbol
  // new to this run begins an empty history, not live until its data says so (live()).
  Recorder& watch(std::string_view symbol, int64_t now_ms);
  // The symbol watched last; nullptr before the first watch.
  Recorder* current();
  const Recorder* current() const;
  // The history of `symbol`, watched or not; nullptr when it has none (never watched, or
  // given up to the bound).
  Recorder* find(std::string_view symbol);
  std::size_t size() const { return recorders_.size(); }
  // Every history, the least recently watched first (a store takes what each recorded).
  std::list<Recorder>::iterator begin() { return recorders_.begin(); }
  std::list<Recorder>::iterator end() { return recorders_.end(); }
  std::size_t bytes() const;

  // Keeps all histories within the bound: the oldest records of the least recently watched
  // symbol go first, and a symbol with nothing left to give goes whole; the symbol watched now
  // loses its own oldest last, and only once it alone exceeds the bound (it keeps to that
  // itself as it records). Call it after each batch recorded and after a restore: between two
  // calls the total may pass the bound by what was recorded meanwhile.
  void bound();

 private:
  std::optional<int64_t> big_print_;
  std::size_t max_bytes_;
  std::list<Recorder> recorders_;  // least recently watched first; the current one last
  bool watching_ = false;
};

}  // namespace quire::history
