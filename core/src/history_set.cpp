// One history per symbol. The list is kept in the order the symbols were last watched, so the
// bound takes from its front.

#include <algorithm>
#include <utility>

#include "quire/history_set.hpp"

namespace quire::history {

Histories::Histories(std::optional<int64_t> big_print, std::size_t max_bytes)
    : big_print_(big_print), max_bytes_(max_bytes) {}

Recorder& Histories::watch(std::string_view symbol, int64_t now_ms) {
  Recorder* now = current();
  if (now != nullptr && now->symbol() == symbol) return *now;
  if (now != nullptr) now->stop(now_ms);
  auto it = std::find_if(recorders_.begin(), recorders_.end(),
                         [symbol](const Recorder& r) { return r.symbol() == symbol; });
  if (it != recorders_.end()) {
    recorders_.splice(recorders_.end(), recorders_, it);
  } else {
    Recorder& fresh = recorders_.emplace_back(big_print_);
    fresh.limit_bytes(max_bytes_);
    fresh.restart(std::string(symbol), now_ms);
    fresh.live(now_ms, false);
  }
  watching_ = true;
  bound();
  return recorders_.back();
}

Recorder* Histories::current() { return watching_ ? &recorders_.back() : nullptr; }

const Recorder* Histories::current() const { return watching_ ? &recorders_.back() : nullptr; }

Recorder* Histories::find(std::string_view symbol) {
  auto it = std::find_if(recorders_.begin(), recorders_.end(),
                         [symbol](const Recorder& r) { return r.symbol() == symbol; });
  return it == recorders_.end() ? nullptr : &*it;
}

std::size_t Histories::bytes() const {
  std::size_t total = 0;
  for (const Recorder& r : recorders_) total += r.bytes();
  return total;
}

void Histories::bound() {
  if (recorders_.empty()) return;
  std::size_t total = bytes();
  auto it = recorders_.begin();
  // The one watched now keeps to the whole bound by itself as it records.
  const auto last = std::prev(recorders_.end());
  while (total > max_bytes_ && it != last) {
    const std::size_t before = it->bytes();
    if (it->drop_oldest()) {
      total = total - before + it->bytes();
    } else {
      total -= before;
      it = recorders_.erase(it);
    }
  }
}

}  // namespace quire::history
