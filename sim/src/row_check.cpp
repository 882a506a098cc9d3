/*
 * Replays each depth stream of a recording into two books at once, one for each reading of a row's
 * position, and judges from the faults which reading fits. check_rows walks the records in order
 * and uses each connection's map of request ids to pass rows and resets to the right Stream. A
 * Stream gathers the rows of one receive time into a frame and inspects both books when the frame
 * ends. Nothing marks the end of a frame in the data, so it must be closed by hand before a reset,
 * a cancel, a reused id, a closed connection or the end of the recording. decide then weighs the
 * sums over all streams.
 */
#include "row_check.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <type_traits>

#include "quire/book/book_checks.hpp"
#include "quire/book/depth_book.hpp"
#include "quire/book/depth_row.hpp"
#include "quire/tws/codec.hpp"
#include "quire/tws/side.hpp"

namespace quire::sim {
namespace {

using tws::Side;

// Counts a row that changes what the reading's book does not hold, then applies it.
void read_row(DepthBook& book, const DepthUpdate& update, ReadingFaults& f) {
  // Must look at the book before the row is applied, as the question is what the book held until
  // then.
  if (changes_unheld_row(book, update)) {
    ++(update.operation == DepthOperation::Delete ? f.missing_deletes : f.missing_updates);
  }
  book.apply(update);
}

// The first market maker twice at one price of the side, described with the two lowest
// positions that hold it; empty if none.
std::string twice(const PositionMap& side, Side which) {
  const bool bids = which == Side::Bid;
  // All levels are asked for, so a double deep in the book is found too.
  const auto levels =
      DepthBook::aggregate(side, std::numeric_limits<std::size_t>::max(), /*descending=*/bids);
  const std::optional<VenueTwice> seen = venue_twice(levels);
  if (!seen) return {};
  // Prices are compared by their integer key and not as raw values, here and in the loop below.
  const int64_t key = price_key(seen->price);
  std::vector<int32_t> positions;
  for (const auto& [position, entry] : side) {
    if (entry.size != 0 && entry.market_maker == seen->market_maker &&
        price_key(entry.price) == key) {
      positions.push_back(position);
    }
  }
  // The text names the two lowest positions, and sorting makes that hold whatever order the side
  // is walked in.
  std::sort(positions.begin(), positions.end());
  std::ostringstream text;
  // at() throws if fewer than two positions were collected, so the filter above has to accept the
  // rows that venue_twice counted.
  text << seen->market_maker << ' ' << seen->price << ' ' << (bids ? "bid" : "ask")
       << " at positions " << positions.at(0) << " and " << positions.at(1);
  return text.str();
}

// A frame adds at most one to each count: the asks are searched only when the bids show no double.
// The description is kept for the first such frame alone.
void look(const DepthBook& book, uint64_t frame, ReadingFaults& f) {
  if (crossed(book.best_bid(), book.best_ask())) ++f.crossed_frames;
  std::string seen = twice(book.bids, Side::Bid);
  if (seen.empty()) seen = twice(book.asks, Side::Ask);
  if (seen.empty()) return;
  if (f.twice_frames++ == 0) f.first_twice = seen + ", frame " + std::to_string(frame);
}

bool same_side(const PositionMap& a, const PositionMap& b) {
  // With equal sizes, finding each row of one side in the other is enough; no second pass the
  // other way is needed.
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&b](const PositionMap::value_type& row) {
    const BookEntry* other = b.find(row.first);
    return other != nullptr && *other == row.second;
  });
}

bool same_books(const DepthBook& a, const DepthBook& b) {
  return same_side(a.bids, b.bids) && same_side(a.asks, b.asks);
}

// Both books get the same rows in the same order, so any difference between them comes from how
// they read positions.
struct Stream {
  explicit Stream(const std::string& symbol)
      : key(symbol, RowModel::Key), shift(symbol, RowModel::Shift) {}

  StreamCheck check;
  DepthBook key;
  DepthBook shift;
  std::optional<int64_t> read_at;  // receive time of the rows not yet looked at
  bool open = true;

  ReadingFaults& faults(RowReading r) { return check.faults[std::size_t(r)]; }

  // The book as a client could draw it once one read's rows are in.
  void end_frame() {
    // Without rows since the last look there is no frame to count. This makes an extra call
    // harmless, such as one after a cancel and another at the end.
    if (!read_at) return;
    read_at.reset();
    const uint64_t frame = ++check.frames;
    look(key, frame, faults(RowReading::kKey));
    look(shift, frame, faults(RowReading::kShift));
    if (!same_books(key, shift)) ++check.disagreeing_frames;
  }

  void row(int64_t at, const DepthUpdate& update) {
    // Rows received at 100, 100 and 250 make two frames. The third row closes the first frame
    // before it is applied, so that frame is judged without it.
    if (read_at && *read_at != at) end_frame();
    read_at = at;
    ++check.rows;
    read_row(key, update, faults(RowReading::kKey));
    read_row(shift, update, faults(RowReading::kShift));
  }

  // As the program's feed does on the reset: both books start again empty.
  void reset() {
    // The waiting rows are judged before the books are emptied; otherwise their faults would be
    // lost.
    end_frame();
    ++check.resets;
    DepthUpdate clear;
    clear.operation = DepthOperation::Clear;
    key.apply(clear);
    shift.apply(clear);
  }
};

// Streams are held by index because the vector that stores them moves its elements as it grows,
// which would break pointers.
struct Connection {
  int server_version = 0;
  bool saw_hello = false;
  std::map<int32_t, std::size_t> depth;  // request id -> index into the streams
};

Verdict decide(const std::vector<StreamCheck>& streams) {
  uint64_t frames = 0, disagreeing = 0;
  std::array<uint64_t, 2> faults{};
  for (const StreamCheck& s : streams) {
    frames += s.frames;
    disagreeing += s.disagreeing_frames;
    for (std::size_t r = 0; r < 2; ++r) faults[r] += s.faults[r].total();
  }
  // If the books never differed, the recording cannot tell the readings apart, however many faults
  // both show.
  if (disagreeing == 0) return Verdict::kBoth;
  const auto fits = [&](RowReading r) {
    // Multiplying avoids a rounded division: with 500 frames, 5 faults give 500 and fit, while 6
    // give 600 and do not. Faults are counted one by one, so a single frame can add several.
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
  // Reached for kNeither and for any value outside the enum.
  return "neither";
}

Result<RowCheck> check_rows(const Recording& recording) {
  std::vector<Stream> streams;
  std::map<uint32_t, Connection> connections;
  for (const Record& r : recording.records) {
    auto [it, fresh] = connections.try_emplace(r.connection);
    Connection& conn = it->second;
    // The recording's version serves until the connection's own hello gives another.
    if (fresh) conn.server_version = recording.server_version;
    if (r.kind == RecordKind::kClosed) {
      for (const auto& [id, index] : conn.depth) streams[index].end_frame();
      conn.depth.clear();
      continue;
    }
    if (r.kind == RecordKind::kClientMessage) {
      auto decoded = tws::decode_client_message(r.body, conn.server_version);
      // Decoding can fail or yield no message; either way the record is skipped and the check goes
      // on.
      if (!decoded || !decoded->has_value()) continue;
      if (const auto* req = std::get_if<tws::ReqMktDepth>(&**decoded)) {
        // A reused id ends the old stream's frame and then points to a new stream. The old one
        // keeps its counts but gets no more rows.
        if (auto old = conn.depth.find(req->ticker_id); old != conn.depth.end()) {
          streams[old->second].end_frame();
        }
        Stream s(req->contract.symbol);
        s.check.connection = r.connection;
        s.check.request_id = req->ticker_id;
        s.check.symbol = req->contract.symbol;
        // The size before the push is the index the new stream will have.
        conn.depth[req->ticker_id] = streams.size();
        streams.push_back(std::move(s));
      } else if (const auto* cancel = std::get_if<tws::CancelMktDepth>(&**decoded)) {
        if (auto old = conn.depth.find(cancel->ticker_id); old != conn.depth.end()) {
          streams[old->second].end_frame();
          // Rows that still arrive after the cancel find no entry and are dropped.
          conn.depth.erase(old);
        }
      }
      continue;
    }
    if (r.kind != RecordKind::kServerMessage) continue;
    if (!conn.saw_hello) {
      // The first server message of a connection is taken as the hello even if it does not decode,
      // and is never read as a depth row.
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
            // The visited message is const, and the conversion is given a copy it may move from.
            T copy = m;
            streams[found->second].row(r.offset_us, to_update(std::move(copy)));
          } else if constexpr (std::is_same_v<T, tws::ErrorMessage>) {
            auto found = conn.depth.find(m.id);
            // Other error codes for a depth request leave its books as they are.
            if (found != conn.depth.end() && m.code == kDepthReset) streams[found->second].reset();
          }
        },
        **decoded);
  }
  RowCheck check;
  for (Stream& s : streams) {
    // The last rows have no later row to close their frame. Streams that never got a row are left
    // out of both the report and the verdict.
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
