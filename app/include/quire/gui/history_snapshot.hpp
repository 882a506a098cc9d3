#pragma once
// The reply of open_history and read_history: the watched symbol's columns over the span asked
// for, and how far its history reaches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quire/history.hpp"

namespace quire::gui {

struct HistorySnapshot {
  std::string symbol;
  uint64_t epoch = 0;
  int64_t column_ms = 0;
  int64_t big_print = 0;
  bool big_print_auto = true;
  // Following the prints: the threshold is this many times their median, as the legend says.
  int64_t big_print_factor = history::kBigPrintFactor;
  std::vector<history::Column> columns;
  // The oldest time stored or recorded; the end of the newest column recorded. None without
  // any.
  std::optional<int64_t> oldest_ms;
  std::optional<int64_t> newest_ms;
};

}  // namespace quire::gui
