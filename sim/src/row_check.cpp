/*
 * Replays each recorded depth stream through two models of what a row's position means and judges
 * which one the sender follows. check_rows walks the records in order, tracks which request id
 * belongs to which stream on each connection, and hands the rows of open requests to Stream, which
 * applies them to a KeyBook and a ShiftBook side by side. When a frame ends, both books are
 * searched for impossible states and compared with each other, and decide turns the summed faults
 * into a verdict. Frames end lazily, so end_frame must run before a stream is dropped or its
 * counts are read.
 */
#include "row_check.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "quire/tws/codec.hpp"
#include "quire/tws/side.hpp"

namespace quire::sim {
namespace {

using tws::Side;

// Equality compares venue, price and size exactly; same_books relies on it to tell whether both
// readings put the same quote at a position.
struct Row {
  std::string venue;
  double price = 0.0;
  double size = 0.0;
  bool operator==(const Row&) const = default;
};

// A row of size 0 holds its place in a list but shows nowhere; neither does a price that
// cannot be ordered.
bool shown(const Row& r) { return r.size != 0.0 && std::isfinite(r.price); }

struct Change {
  int32_t position = 0;
  int32_t operation = 0;  // 0 insert, 2 delete, anything else update, as a client reads it
  Side side = Side::Bid;
  Row row;
};

struct KeyBook {
  std::array<std::map<int32_t, Row>, 2> sides;

  // A delete and a row of size 0 both remove the key, and an insert overwrites what the key held
  // without counting a fault. An update of an absent key with a nonzero size is counted and still
  // stored, so the next update of that key finds a row.
  void apply(const Change& c, ReadingFaults& f) {
    auto& side = sides[slot(c.side)];
    const bool held = side.contains(c.position);
    if (c.operation == 2 || c.row.size == 0.0) {
      if (!held && c.operation != 0) ++(c.operation == 2 ? f.missing_deletes : f.missing_updates);
      side.erase(c.position);
      return;
    }
    if (!held && c.operation != 0) ++f.missing_updates;
    side[c.position] = c.row;
  }
};

struct ShiftBook {
  std::array<std::vector<Row>, 2> sides;

  // An insert inside the list goes before the row at that position; one outside it is appended, so
  // position 7 in a list of 3 lands at index 3. Unlike in KeyBook, an update of a missing row is
  // counted but not stored, and a row of size 0 stays in the list, so the rows after it keep their
  // positions.
  void apply(const Change& c, ReadingFaults& f) {
    auto& side = sides[slot(c.side)];
    const bool held = c.position >= 0 && std::size_t(c.position) < side.size();
    // Falls back to begin() when the row is not held, since an iterator beyond the end may not
    // even be formed.
    const auto at = side.begin() + (held ? c.position : 0);
    if (c.operation == 0) {
      side.insert(held ? at : side.end(), c.row);
    } else if (!held) {
      ++(c.operation == 2 ? f.missing_deletes : f.missing_updates);
    } else if (c.operation == 2) {
      side.erase(at);
    } else {
      *at = c.row;
    }
  }
};

// One side as (position, row) pairs, whichever the reading.
using Listed = std::vector<std::pair<int32_t, const Row*>>;

// The pointers reach into the book, so a Listed must not be used after the book next changes.
Listed listed(const std::map<int32_t, Row>& side) {
  Listed out;
  for (const auto& [position, row] : side) out.emplace_back(position, &row);
  return out;
}

Listed listed(const std::vector<Row>& side) {
  Listed out;
  for (std::size_t i = 0; i < side.size(); ++i) out.emplace_back(int32_t(i), &side[i]);
  return out;
}

// Empty when the side shows no row. The whole side is scanned, because nothing guarantees that
// position 0 holds the best price.
std::optional<double> best(const Listed& side, bool highest) {
  std::optional<double> out;
  for (const auto& [position, row] : side) {
    if (!shown(*row)) continue;
    if (!out || (highest ? row->price > *out : row->price < *out)) out = row->price;
  }
  return out;
}

// The first (venue, price) held at two positions of the side, described; empty if none.
// Unnamed rows (plain depth) may share a price.
std::string twice(const Listed& side, const char* side_name) {
  // Position comes last in the tuple, so equal quotes become neighbours with the lower position
  // first: MEMX 189.5 held at 5 and 2 is reported as 2 and 5. shown() keeps out NaN prices, which
  // std::sort could not order.
  std::vector<std::tuple<std::string_view, double, int32_t>> quotes;
  for (const auto& [position, row] : side) {
    if (shown(*row) && !row->venue.empty()) quotes.emplace_back(row->venue, row->price, position);
  }
  std::sort(quotes.begin(), quotes.end());
  for (std::size_t i = 1; i < quotes.size(); ++i) {
    const auto& [venue, price, position] = quotes[i];
    const auto& [venue0, price0, position0] = quotes[i - 1];
    if (venue != venue0 || price != price0) continue;
    std::ostringstream text;
    text << venue << ' ' << price << ' ' << side_name << " at positions " << position0 << " and "
         << position;
    return text.str();
  }
  return {};
}

// A side that shows no rows cannot cross, and a bid equal to the ask is no fault. The ask side is
// searched only when the bid side has no pair, so a frame adds at most one to twice_frames;
// first_twice keeps the earliest.
void look(const std::array<Listed, 2>& book, uint64_t frame, ReadingFaults& f) {
  const auto bid = best(book[slot(Side::Bid)], true);
  const auto ask = best(book[slot(Side::Ask)], false);
  if (bid && ask && *bid > *ask) ++f.crossed_frames;
  std::string seen = twice(book[slot(Side::Bid)], "bid");
  if (seen.empty()) seen = twice(book[slot(Side::Ask)], "ask");
  if (seen.empty()) return;
  if (f.twice_frames++ == 0) f.first_twice = seen + ", frame " + std::to_string(frame);
}

// Both listings run in ascending position, so one pass is enough.
bool same_books(const std::array<Listed, 2>& a, const std::array<Listed, 2>& b) {
  for (std::size_t s = 0; s < 2; ++s) {
    if (a[s].size() != b[s].size()) return false;
    for (std::size_t i = 0; i < a[s].size(); ++i) {
      if (a[s][i].first != b[s][i].first || !(*a[s][i].second == *b[s][i].second)) return false;
    }
  }
  return true;
}

struct Stream {
  StreamCheck check;
  KeyBook key;
  ShiftBook shift;
  std::optional<int64_t> read_at;  // receive time of the rows not yet looked at
  bool open = true;

  // The book as a client could draw it once one read's rows are in.
  void end_frame() {
    // With no rows pending there is nothing to look at, so a repeated call adds no frame.
    if (!read_at) return;
    read_at.reset();
    const uint64_t frame = ++check.frames;
    const std::array<Listed, 2> keyed{listed(key.sides[0]), listed(key.sides[1])};
    const std::array<Listed, 2> shifted{listed(shift.sides[0]), listed(shift.sides[1])};
    look(keyed, frame, check.faults[std::size_t(RowReading::kKey)]);
    look(shifted, frame, check.faults[std::size_t(RowReading::kShift)]);
    if (!same_books(keyed, shifted)) ++check.disagreeing_frames;
  }

  void row(int64_t at, const Change& c) {
    // A new receive time closes the previous frame before this row touches the books. Rows at
    // times 100, 100 and 250 make two frames, and the second stays pending until a later call ends
    // it.
    if (read_at && *read_at != at) end_frame();
    read_at = at;
    ++check.rows;
    key.apply(c, check.faults[std::size_t(RowReading::kKey)]);
    shift.apply(c, check.faults[std::size_t(RowReading::kShift)]);
  }

  // The rows before the reset are looked at first, or clearing the books would lose their frame.
  // Rows that follow at the same receive time count as a new frame.
  void reset() {
    end_frame();
    ++check.resets;
    key = {};
    shift = {};
  }
};

struct Connection {
  int server_version = 0;
  bool saw_hello = false;
  // Holds open requests only, and by index, since the vector of streams may reallocate as it
  // grows.
  std::map<int32_t, std::size_t> depth;  // request id -> index into the streams
};

// Without a disagreeing frame the recording cannot tell the readings apart, whatever faults they
// share. Otherwise the faults of all streams are summed: with 1000 frames, 10 faults fit and 11 do
// not, and below 100 frames a single fault rules a reading out. One frame can add several faults
// to the total.
Verdict decide(const std::vector<StreamCheck>& streams) {
  uint64_t frames = 0, disagreeing = 0;
  std::array<uint64_t, 2> faults{};
  for (const StreamCheck& s : streams) {
    frames += s.frames;
    disagreeing += s.disagreeing_frames;
    for (std::size_t r = 0; r < 2; ++r) faults[r] += s.faults[r].total();
  }
  if (disagreeing == 0) return Verdict::kBoth;
  const auto fits = [&](RowReading r) {
    return faults[std::size_t(r)] * kFaultsPerFrameFit <= frames;
  };
  const bool key = fits(RowReading::kKey);
  const bool shift = fits(RowReading::kShift);
  if (key && shift) return Verdict::kBoth;
  if (key) return Verdict::kKey;
  if (shift) return Verdict::kShift;
  return Verdict::kNeither;
}

}  // namespace

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kKey:
      return "key";
    case Verdict::kShift:
      return "shift";
    case Verdict::kBoth:
      return "both";
    case Verdict::kNeither:
      break;
  }
  return "neither";
}

Result<RowCheck> check_rows(const Recording& recording) {
  std::vector<Stream> streams;
  std::map<uint32_t, Connection> connections;
  for (const Record& r : recording.records) {
    auto [it, fresh] = connections.try_emplace(r.connection);
    Connection& conn = it->second;
    // The recording's version serves for decoding until this connection's own hello names one.
    if (fresh) conn.server_version = recording.server_version;
    if (r.kind == RecordKind::kClosed) {
      for (const auto& [id, index] : conn.depth) streams[index].end_frame();
      conn.depth.clear();
      continue;
    }
    if (r.kind == RecordKind::kClientMessage) {
      auto decoded = tws::decode_client_message(r.body, conn.server_version);
      if (!decoded || !decoded->has_value()) continue;
      if (const auto* req = std::get_if<tws::ReqMktDepth>(&**decoded)) {
        // A request that reuses an open id replaces it: the old stream keeps its counts and a new
        // one starts with empty books.
        if (auto old = conn.depth.find(req->ticker_id); old != conn.depth.end()) {
          streams[old->second].end_frame();
        }
        Stream s;
        s.check.connection = r.connection;
        s.check.request_id = req->ticker_id;
        s.check.symbol = req->contract.symbol;
        // The size before the push is the index the new stream will get.
        conn.depth[req->ticker_id] = streams.size();
        streams.push_back(std::move(s));
      } else if (const auto* cancel = std::get_if<tws::CancelMktDepth>(&**decoded)) {
        if (auto old = conn.depth.find(cancel->ticker_id); old != conn.depth.end()) {
          streams[old->second].end_frame();
          // Rows that still arrive for this id find no stream from here on and are skipped.
          conn.depth.erase(old);
        }
      }
      continue;
    }
    if (r.kind != RecordKind::kServerMessage) continue;
    // The first server message of a connection is taken as the hello and not tried as anything
    // else, even when it does not decode.
    if (!conn.saw_hello) {
      conn.saw_hello = true;
      if (auto hello = tws::decode_server_hello(r.body); hello) {
        conn.server_version = hello->server_version;
      }
      continue;
    }
    auto decoded = tws::decode_server_message(r.body, conn.server_version);
    if (!decoded || !decoded->has_value()) continue;
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, tws::MarketDepth> ||
                        std::is_same_v<T, tws::MarketDepthL2>) {
            auto found = conn.depth.find(m.ticker_id);
            if (found == conn.depth.end()) return;
            Change c{m.position, m.operation, m.side, Row{{}, m.price, m.size}};
            if constexpr (std::is_same_v<T, tws::MarketDepthL2>) c.row.venue = m.market_maker;
            streams[found->second].row(r.offset_us, c);
          } else if constexpr (std::is_same_v<T, tws::ErrorMessage>) {
            auto found = conn.depth.find(m.id);
            // Only code 317 on an open depth request empties the books; other errors leave the
            // stream as it is.
            if (found != conn.depth.end() && m.code == 317) streams[found->second].reset();
          }
        },
        **decoded);
  }
  RowCheck check;
  for (Stream& s : streams) {
    // Ends the frame still pending when the recording stops without a cancel or close; this must
    // come before the counts are moved out.
    s.end_frame();
    if (s.check.rows > 0) check.streams.push_back(std::move(s.check));
  }
  if (check.streams.empty()) return make_error("the recording holds no depth rows");
  check.verdict = decide(check.streams);
  return check;
}

std::string format_row_check(const RowCheck& check) {
  std::ostringstream out;
  for (const StreamCheck& s : check.streams) {
    out << s.symbol << " (connection " << s.connection << ", request " << s.request_id
        << "): " << s.rows << " rows in " << s.frames << " frames, " << s.resets
        << " resets; the readings differ after " << s.disagreeing_frames << " frames\n";
    for (RowReading r : {RowReading::kKey, RowReading::kShift}) {
      const ReadingFaults& f = s.faults[std::size_t(r)];
      out << "  " << (r == RowReading::kKey ? "key:  " : "shift:") << ' ' << f.crossed_frames
          << " frames crossed, " << f.twice_frames << " frames with a venue twice at one price"
          << (f.first_twice.empty() ? "" : " (first: " + f.first_twice + ")") << ", "
          << f.missing_updates << " updates and " << f.missing_deletes
          << " deletes of rows not held\n";
    }
  }
  out << "verdict: " << verdict_name(check.verdict) << '\n';
  return out.str();
}

}  // namespace quire::sim
