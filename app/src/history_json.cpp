/*
 * Turns history columns and snapshots into JSON for the view. A snapshot converts its columns one
 * by one through the column overload, and ordered_json keeps the keys in the order they are
 * written. Absent optional values become null, so the set of keys does not change.
 */
#include "quire/gui/history_json.hpp"

namespace quire::gui {

namespace {

using nlohmann::ordered_json;

ordered_json price_or_null(const std::optional<double>& price) {
  if (!price) return nullptr;
  return *price;
}

ordered_json time_or_null(const std::optional<int64_t>& t) {
  if (!t) return nullptr;
  return *t;
}

// Each level becomes a pair, price first and size second, with the stored key turned back into a
// price.
ordered_json sizes_json(const std::vector<history::PriceSize>& sizes) {
  ordered_json out = ordered_json::array();
  for (const history::PriceSize& s : sizes) {
    out.push_back(ordered_json::array({history::key_price(s.key), s.size}));
  }
  return out;
}

}  // namespace

// Each trade is an array read by position: time, price, size, side as a number, largest.
// Reordering these entries changes their meaning for the reader without any key to show it.
ordered_json to_json(const history::Column& column) {
  ordered_json trades = ordered_json::array();
  for (const history::Column::Trade& trade : column.trades) {
    trades.push_back(ordered_json::array({trade.t, history::key_price(trade.key), trade.size,
                                          static_cast<int>(trade.side), trade.largest}));
  }
  ordered_json out = ordered_json::object();
  out["epoch"] = column.epoch;
  out["t"] = column.t;
  out["live"] = column.live;
  out["bid"] = price_or_null(column.bid);
  out["ask"] = price_or_null(column.ask);
  out["bids"] = sizes_json(column.bids);
  out["asks"] = sizes_json(column.asks);
  out["trades"] = std::move(trades);
  out["delta"] = column.delta;
  out["big_print"] = column.big_print;
  return out;
}

ordered_json to_json(const HistorySnapshot& snapshot) {
  ordered_json columns = ordered_json::array();
  for (const history::Column& column : snapshot.columns) columns.push_back(to_json(column));
  ordered_json out = ordered_json::object();
  out["symbol"] = snapshot.symbol;
  out["epoch"] = snapshot.epoch;
  out["column_ms"] = snapshot.column_ms;
  out["big_print"] = snapshot.big_print;
  out["big_print_auto"] = snapshot.big_print_auto;
  out["big_print_factor"] = snapshot.big_print_factor;
  out["columns"] = std::move(columns);
  // Null when neither memory nor the store gave a bound; see set_reach().
  out["oldest_ms"] = time_or_null(snapshot.oldest_ms);
  out["newest_ms"] = time_or_null(snapshot.newest_ms);
  return out;
}

}  // namespace quire::gui
