// The book's row table and its aggregation, against plain models: a std::map for positions
// read as keys, a std::vector per side for positions that shift.
//
// Input: one byte (the row model in its top bit, the depth below), then a run of 12-byte
// changes (operation and side, position, price, size, market maker). After every change both
// sides must hold exactly the model's rows; at the end of the run the ladder must follow the
// aggregation rules: levels are the distinct price keys of the finite rows of non-zero size,
// best first, cut to the depth; a level's price is one of its rows' prices, its pairs are its
// rows (largest size first) and its total their saturated sum; the best prices and the counts
// of rows past the end are the model's.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "quire/book.hpp"

namespace {

using namespace quire;
using Model = std::map<int32_t, BookEntry>;
using List = std::vector<BookEntry>;

constexpr std::size_t kChange = 12;
const char* const kMakers[] = {"NSDQ", "ARCA", "BATS", "", "IEX", "EDGX", "NYSE", "MEMX"};
// A few prices that share a key at 0.0001 and a few that do not, plus the unorderable ones.
const double kPrices[] = {189.5, 189.50001, 189.49999, 189.51,    0.0, -0.0,   -1.25,   1e-5,
                          1e300, -1e300,    INFINITY,  -INFINITY, NAN, 189.52, 0.00005, 0.00015};

DepthUpdate read_change(const uint8_t* p) {
  DepthUpdate u;
  u.operation =
      (p[0] & 0x3F) == 0x3F ? DepthOperation::Clear : static_cast<DepthOperation>(p[0] % 3);
  u.side = (p[0] & 0x80) ? Side::Ask : Side::Bid;
  // Mostly a few dozen positions that collide; sometimes any position at all.
  int32_t position = 0;
  std::memcpy(&position, p + 1, sizeof position);
  u.position = (p[0] & 0x40) ? position : (position & 0x3F);
  if (p[5] & 0x80) {
    double raw = 0.0;
    std::memcpy(&raw, p + 4, sizeof raw);  // overlaps the position: any bit pattern
    u.price = raw;
  } else {
    u.price = kPrices[p[5] % std::size(kPrices)];
  }
  const int16_t small = static_cast<int16_t>(p[6] | (p[7] << 8));
  u.size =
      (p[8] & 0x80) ? static_cast<int64_t>(small) * (int64_t{1} << 47) : small;  // sums saturate
  u.market_maker = kMakers[p[8] % std::size(kMakers)];
  return u;
}

void apply(Model& model, const DepthUpdate& u) {
  if (u.operation == DepthOperation::Delete || u.size == 0) {
    model.erase(u.position);
  } else {
    model[u.position] = BookEntry{u.market_maker, u.price, u.size};
  }
}

struct PastEnd {
  uint64_t updates = 0;
  uint64_t deletes = 0;
};

void apply(List& list, const DepthUpdate& u, PastEnd& past_end) {
  const BookEntry entry{u.market_maker, u.price, u.size};
  const bool held = u.position >= 0 && static_cast<std::size_t>(u.position) < list.size();
  switch (u.operation) {
    case DepthOperation::Insert:
      list.insert(held ? list.begin() + u.position : list.end(), entry);
      if (list.size() > static_cast<std::size_t>(kMaxRowsPerSide)) list.pop_back();
      break;
    case DepthOperation::Update:
      if (held) {
        list[static_cast<std::size_t>(u.position)] = entry;
      } else {
        ++past_end.updates;
      }
      break;
    case DepthOperation::Delete:
      if (held) {
        list.erase(list.begin() + u.position);
      } else {
        ++past_end.deletes;
      }
      break;
    case DepthOperation::Clear:
      break;
  }
}

// The rows a list shows, keyed by their place in it.
Model as_model(const List& list) {
  Model model;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].size != 0) model[static_cast<int32_t>(i)] = list[i];
  }
  return model;
}

bool same_entry(const BookEntry& a, const BookEntry& b) {
  return a.market_maker == b.market_maker && a.size == b.size &&
         std::memcmp(&a.price, &b.price, sizeof(double)) == 0;
}

void check_rows(const PositionMap& side, const List& list) {
  FUZZ_CHECK(side.size() == list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const BookEntry* entry = side.find(static_cast<int32_t>(i));
    FUZZ_CHECK(entry != nullptr);
    FUZZ_CHECK(same_entry(*entry, list[i]));
  }
}

void check_rows(const PositionMap& side, const Model& model) {
  FUZZ_CHECK(side.size() == model.size());
  std::size_t seen = 0;
  for (const auto& [position, entry] : side) {
    const auto it = model.find(position);
    FUZZ_CHECK(it != model.end());
    FUZZ_CHECK(same_entry(it->second, entry));
    ++seen;
  }
  FUZZ_CHECK(seen == model.size());
  for (const auto& [position, entry] : model) FUZZ_CHECK(side.find(position) != nullptr);
}

void check_ladder(const PositionMap& side, const Model& model, std::size_t depth, bool descending) {
  // The model's levels: price key -> rows.
  std::map<int64_t, std::vector<std::pair<std::string, int64_t>>> levels;
  std::map<int64_t, std::vector<double>> prices;
  for (const auto& [position, entry] : model) {
    if (!std::isfinite(entry.price)) continue;
    const int64_t key = price_key(entry.price);
    levels[key].emplace_back(entry.market_maker, entry.size);
    prices[key].push_back(entry.price);
  }
  std::vector<int64_t> keys;
  for (const auto& [key, rows] : levels) keys.push_back(key);
  if (descending) std::reverse(keys.begin(), keys.end());
  if (keys.size() > depth) keys.resize(depth);

  const auto ladder = DepthBook::aggregate(side, depth, descending);
  FUZZ_CHECK(ladder.size() == keys.size());
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    const AggregatedLevel& level = ladder[i];
    FUZZ_CHECK(price_key(level.price) == keys[i]);
    const auto& candidates = prices[keys[i]];
    FUZZ_CHECK(std::find(candidates.begin(), candidates.end(), level.price) != candidates.end());

    auto want = levels[keys[i]];
    auto got = level.exchanges;
    FUZZ_CHECK(std::is_sorted(got.begin(), got.end(),
                              [](const auto& a, const auto& b) { return a.second > b.second; }));
    int64_t total = 0;
    for (const auto& pair : got) total = saturating_add(total, pair.second);
    FUZZ_CHECK(level.total_size == total);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    FUZZ_CHECK(got == want);
  }
}

std::optional<double> model_best(const Model& model, bool highest) {
  std::optional<double> best;
  for (const auto& [position, entry] : model) {
    if (!std::isfinite(entry.price)) continue;
    if (!best || (highest ? entry.price > *best : entry.price < *best)) best = entry.price;
  }
  return best;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool shifting = (data[0] & 0x80) != 0;
  const std::size_t depth = (data[0] & 0x7F) % 24;
  ++data;
  --size;
  DepthBook book("FUZZ", shifting ? RowModel::Shift : RowModel::Key);
  Model bids;
  Model asks;
  List bid_list;
  List ask_list;
  PastEnd past_end;
  for (std::size_t at = 0; at + kChange <= size; at += kChange) {
    const DepthUpdate change = read_change(data + at);
    book.apply(change);
    if (change.operation == DepthOperation::Clear) {
      bids.clear();
      asks.clear();
      bid_list.clear();
      ask_list.clear();
    } else if (shifting) {
      apply(change.side == Side::Bid ? bid_list : ask_list, change, past_end);
    } else {
      apply(change.side == Side::Bid ? bids : asks, change);
    }
    if (shifting) {
      check_rows(book.bids, bid_list);
      check_rows(book.asks, ask_list);
    } else {
      check_rows(book.bids, bids);
      check_rows(book.asks, asks);
    }
  }
  if (shifting) {
    bids = as_model(bid_list);
    asks = as_model(ask_list);
  }
  FUZZ_CHECK(book.past_end_updates == past_end.updates);
  FUZZ_CHECK(book.past_end_deletes == past_end.deletes);
  check_ladder(book.bids, bids, depth, true);
  check_ladder(book.asks, asks, depth, false);
  const auto best_bid = book.best_bid();
  const auto best_ask = book.best_ask();
  FUZZ_CHECK(best_bid == model_best(bids, true));
  FUZZ_CHECK(best_ask == model_best(asks, false));
  FUZZ_CHECK(book.update_count == size / kChange);
  return 0;
}
