#include "depth_stream.hpp"

#include <algorithm>

namespace quire::sim {
namespace {

bool same_quote(const BookRow& a, const BookRow& b) {
  return a.market_maker == b.market_maker && a.price_ticks == b.price_ticks;
}

DepthRow make_row(int32_t position, int32_t operation, Side side, const BookRow& row) {
  return {position, operation, side, row.market_maker, row.price_ticks, row.size};
}

void plan_stable(std::vector<BookRow>& from, const std::vector<BookRow>& to, Side side,
                 std::vector<DepthRow>& out) {
  const std::size_t common = std::min(from.size(), to.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (from[i] != to[i]) out.push_back(make_row(int32_t(i), kUpdate, side, to[i]));
  }
  for (std::size_t i = from.size(); i < to.size(); ++i) {
    out.push_back(make_row(int32_t(i), kInsert, side, to[i]));
  }
  for (std::size_t i = from.size(); i > to.size(); --i) {
    out.push_back(make_row(int32_t(i - 1), kDelete, side, from[i - 1]));
  }
}

void plan_shifting(std::vector<BookRow>& w, const std::vector<BookRow>& to, Side side,
                   std::size_t limit, std::vector<DepthRow>& out) {
  std::size_t j = 0;
  while (j < to.size()) {
    if (j < w.size() && same_quote(w[j], to[j])) {
      if (w[j].size != to[j].size) out.push_back(make_row(int32_t(j), kUpdate, side, to[j]));
      w[j] = to[j];
      ++j;
      continue;
    }
    const bool stays =
        j < w.size() && std::any_of(to.begin() + std::ptrdiff_t(j), to.end(),
                                    [&](const BookRow& r) { return same_quote(r, w[j]); });
    if (j < w.size() && !stays) {
      out.push_back(make_row(int32_t(j), kDelete, side, w[j]));
      w.erase(w.begin() + std::ptrdiff_t(j));
      continue;
    }
    if (w.size() >= limit) {  // never hold more than the client asked for
      out.push_back(make_row(int32_t(w.size() - 1), kDelete, side, w.back()));
      w.pop_back();
    }
    out.push_back(make_row(int32_t(j), kInsert, side, to[j]));
    w.insert(w.begin() + std::ptrdiff_t(j), to[j]);
    ++j;
  }
  while (w.size() > to.size()) {
    out.push_back(make_row(int32_t(w.size() - 1), kDelete, side, w.back()));
    w.pop_back();
  }
}

std::vector<BookRow> target(const Market& market, const DepthStream& stream, Side side) {
  std::vector<BookRow> rows = side_book(market, side, stream.venue);
  if (rows.size() > std::size_t(stream.num_rows)) rows.resize(std::size_t(stream.num_rows));
  return rows;
}

void plan(DepthStream& stream, const Market& market) {
  // Bids first, then asks: a fresh book opens with the bid side like the gateway's.
  for (Side side : {Side::Bid, Side::Ask}) {
    std::vector<DepthRow> rows = plan_side(stream.book[slot(side)], target(market, stream, side),
                                           side, stream.shifting, stream.num_rows);
    stream.pending.insert(stream.pending.end(), rows.begin(), rows.end());
  }
}

}  // namespace

void apply_row(std::array<std::vector<BookRow>, 2>& book, const DepthRow& row) {
  std::vector<BookRow>& rows = book[slot(row.side)];
  const auto pos = std::size_t(std::max(0, row.position));
  const BookRow entry{row.market_maker, row.price_ticks, row.size};
  switch (row.operation) {
    case kInsert:
      rows.insert(rows.begin() + std::ptrdiff_t(std::min(pos, rows.size())), entry);
      break;
    case kDelete:
      if (pos < rows.size()) rows.erase(rows.begin() + std::ptrdiff_t(pos));
      break;
    default:
      if (pos < rows.size()) rows[pos] = entry;
      break;
  }
}

std::vector<DepthRow> plan_side(std::vector<BookRow> from, const std::vector<BookRow>& to,
                                Side side, bool shifting, int num_rows) {
  std::vector<DepthRow> out;
  if (shifting) {
    plan_shifting(from, to, side, std::size_t(std::max(1, num_rows)), out);
  } else {
    plan_stable(from, to, side, out);
  }
  return out;
}

DepthRow next_row(DepthStream& stream, Market& market) {
  // A change may leave the client's view untouched (a level beyond num_rows, another venue);
  // keep moving until there is something to say. A bounded number of tries keeps a market
  // with nothing visible (num_rows of a silent venue) from spinning forever.
  for (int tries = 0; stream.pending.empty() && tries < 10000; ++tries) {
    if (!stream.book[0].empty() || !stream.book[1].empty() || tries > 0) step(market);
    plan(stream, market);
  }
  if (stream.pending.empty()) {
    // Nothing visible ever changes: repeat the best row as an update so the stream lives on.
    const Side side = stream.book[slot(Side::Bid)].empty() ? Side::Ask : Side::Bid;
    const auto& rows = stream.book[slot(side)];
    if (rows.empty()) return {0, kUpdate, side, "", 0, 0};
    return make_row(0, kUpdate, side, rows.front());
  }
  DepthRow row = std::move(stream.pending.front());
  stream.pending.pop_front();
  apply_row(stream.book, row);
  return row;
}

void reset(DepthStream& stream) {
  stream.book[0].clear();
  stream.book[1].clear();
  stream.pending.clear();
}

}  // namespace quire::sim
