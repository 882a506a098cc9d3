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

// Tail deletes first, then rewrites in place, then tail inserts. A quote that moves from
// position k to position i is written at i only after k has been rewritten (or deleted), or a
// client would hold it twice for a moment. Quotes keep their order between two books (both
// are sorted by price, then venue), so these dependencies never form a cycle.
void plan_stable(const std::vector<BookRow>& from, const std::vector<BookRow>& to, Side side,
                 std::vector<DepthRow>& out) {
  for (std::size_t i = from.size(); i > to.size(); --i) {
    out.push_back(make_row(int32_t(i - 1), kDelete, side, from[i - 1]));
  }
  const std::size_t common = std::min(from.size(), to.size());
  enum : uint8_t { kTodo, kVisiting, kDone };
  std::vector<uint8_t> state(common, kTodo);
  const auto rewrite = [&](const auto& self, std::size_t i) -> void {
    if (state[i] != kTodo) return;
    state[i] = kVisiting;
    for (std::size_t k = 0; k < common; ++k) {
      if (k != i && same_quote(from[k], to[i])) self(self, k);
    }
    if (from[i] != to[i]) out.push_back(make_row(int32_t(i), kUpdate, side, to[i]));
    state[i] = kDone;
  };
  for (std::size_t i = 0; i < common; ++i) rewrite(rewrite, i);
  for (std::size_t i = from.size(); i < to.size(); ++i) {
    out.push_back(make_row(int32_t(i), kInsert, side, to[i]));
  }
}

// Deletes of the rows that go (lowest first, so that the positions still to delete stay put),
// then a walk down `to` that updates sizes and inserts the new rows where they belong. What
// is left after the deletes is in `to`'s order, so no quote is ever held twice.
void plan_shifting(std::vector<BookRow>& w, const std::vector<BookRow>& to, Side side,
                   std::size_t limit, std::vector<DepthRow>& out) {
  for (std::size_t i = w.size(); i-- > 0;) {
    const bool stays =
        std::any_of(to.begin(), to.end(), [&](const BookRow& r) { return same_quote(r, w[i]); });
    if (stays) continue;
    out.push_back(make_row(int32_t(i), kDelete, side, w[i]));
    w.erase(w.begin() + std::ptrdiff_t(i));
  }
  for (std::size_t j = 0; j < to.size(); ++j) {
    if (j < w.size() && same_quote(w[j], to[j])) {
      if (w[j].size != to[j].size) out.push_back(make_row(int32_t(j), kUpdate, side, to[j]));
      w[j] = to[j];
      continue;
    }
    if (w.size() >= limit) {  // never hold more than the client asked for
      out.push_back(make_row(int32_t(w.size() - 1), kDelete, side, w.back()));
      w.pop_back();
    }
    out.push_back(make_row(int32_t(j), kInsert, side, to[j]));
    w.insert(w.begin() + std::ptrdiff_t(j), to[j]);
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

void plan(DepthStream& stream, Market& market) {
  const std::array<std::vector<BookRow>, 2> to{target(market, stream, Side::Bid),
                                               target(market, stream, Side::Ask)};
  if (market.kind == MarketKind::Structured && stream.venue.empty()) {
    for (Side side : {Side::Bid, Side::Ask}) {
      const auto& rows = to[slot(side)];
      market.planned[slot(side)] =
          rows.empty() ? std::nullopt : std::optional<int64_t>(rows.front().price_ticks);
    }
  }
  // Bids first, like the gateway's opening, unless the new best bid reaches the best ask the
  // client holds: then the asks make room first. Every moment the client holds a mix of the
  // old and the new rows of each side, and this order keeps every such mix uncrossed.
  const auto& new_bids = to[slot(Side::Bid)];
  const auto& held_asks = stream.book[slot(Side::Ask)];
  const bool asks_first = !new_bids.empty() && !held_asks.empty() &&
                          new_bids.front().price_ticks >= held_asks.front().price_ticks;
  for (Side side :
       asks_first ? std::array{Side::Ask, Side::Bid} : std::array{Side::Bid, Side::Ask}) {
    std::vector<DepthRow> rows =
        plan_side(stream.book[slot(side)], to[slot(side)], side, stream.shifting, stream.num_rows);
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

namespace {

// The client holds everything sent: that is settled. The structured market's own book may be
// ahead of it by prints, which take from it between plans.
void caught_up(DepthStream& stream, Market& market) {
  if (market.kind == MarketKind::Structured && stream.venue.empty()) {
    settle_held(market, stream.book);
  } else {
    settle(market);
  }
}

}  // namespace

DepthRow next_row(DepthStream& stream, Market& market) {
  if (stream.pending.empty()) caught_up(stream, market);
  if (market.kind == MarketKind::Structured && stream.pending.empty()) {
    // What the market's clock brought first; a stir only when that shows nothing.
    advance(market);
    plan(stream, market);
  }
  // A change may leave the client's view untouched (a level beyond num_rows, another venue);
  // keep moving until there is something to say. A bounded number of tries keeps a market
  // with nothing visible (num_rows of a silent venue) from spinning forever.
  for (int tries = 0; stream.pending.empty() && tries < 10000; ++tries) {
    if (!stream.book[0].empty() || !stream.book[1].empty() || tries > 0) {
      step(market, stream.venue);
    }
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
  // The caller sends this row before anything else runs: the client is then caught up.
  if (stream.pending.empty()) caught_up(stream, market);
  return row;
}

void reset(DepthStream& stream) {
  stream.book[0].clear();
  stream.book[1].clear();
  stream.pending.clear();
}

}  // namespace quire::sim
