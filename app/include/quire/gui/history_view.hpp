#pragma once
// What the view asked for with open_history, while it is open.

#include <cstdint>

namespace quire::gui {

struct HistoryView {
  int64_t column_ms = 0;
  int64_t next_end = 0;  // Unix ms: the end of the next column to send
};

}  // namespace quire::gui
