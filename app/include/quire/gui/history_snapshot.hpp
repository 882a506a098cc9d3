#pragma once
// The reply of open_history: the watched symbol's columns over the span asked for.

#include <cstdint>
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
};

}  // namespace quire::gui
