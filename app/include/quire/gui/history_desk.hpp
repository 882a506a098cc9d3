#pragma once
// The histories and the open view, behind AppState's `history` lock: the recording task and
// the view's commands take it, never a relay.

#include <cstdint>
#include <optional>

#include "quire/gui/history_view.hpp"
#include "quire/history.hpp"
#include "quire/history_set.hpp"

namespace quire::gui {

struct HistoryDesk {
  explicit HistoryDesk(std::optional<int64_t> big_print) : histories(big_print) {}
  history::Histories histories;
  std::optional<HistoryView> view;
  std::optional<history::Column> last_sent;
};

}  // namespace quire::gui
