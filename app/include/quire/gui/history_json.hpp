#pragma once
// The JSON of a "history-column" and of open_history's reply. A column's trades are
// [t, price, size, side, largest]: `largest` is the largest single print in the trade, which
// the view rings when it reaches the column's own "big_print".

#include <nlohmann/json.hpp>

#include "quire/gui/history_snapshot.hpp"
#include "quire/history.hpp"

namespace quire::gui {

nlohmann::ordered_json to_json(const history::Column& column);
nlohmann::ordered_json to_json(const HistorySnapshot& snapshot);

}  // namespace quire::gui
