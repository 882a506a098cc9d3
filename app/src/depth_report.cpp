/*
 * Watches one depth stream for signs that its rows are being misread, and logs them. applied()
 * takes rows already applied to the book and framed() takes the frames drawn from it; both keep
 * running counts, so a first sighting gets a warning and later ones only add to a total. applied()
 * also captures the symbol and row model that the other messages print, so it has to run before
 * the first frame. The destructor writes the totals, or nothing when they are all zero.
 */
#include "depth_report.hpp"

#include <optional>
#include <string_view>

#include "quire/config.hpp"
#include "quire/log.hpp"

namespace quire::gui {
namespace {

constexpr std::string_view kHint =
    "if the gateway shifts its rows, --depth-rows shift reads them right; quire-gateway-sim "
    "--check-rows tells from a recording which way a gateway numbers them";

std::string_view side_name(Side side) { return side == Side::Bid ? "bid" : "ask"; }

}  // namespace

void DepthReport::applied(const DepthBook& book, const DepthUpdate& row) {
  // Captured before the first frame and then kept, because framed() and the destructor have no
  // book to ask.
  if (frames_ == 0 && symbol_.empty()) {
    symbol_ = book.symbol;
    model_ = book.row_model;
  }
  // The book's own counters tell whether this row ran past the end; if neither moved, it did not.
  if (book.past_end_updates == past_end_updates_ && book.past_end_deletes == past_end_deletes_) {
    return;
  }
  // The members still hold the counts from before this row, so a zero sum marks the first one.
  // Copying the book's counts before this test would silence the warning.
  if (past_end_updates_ + past_end_deletes_ == 0) {
    const PositionMap& side = row.side == Side::Bid ? book.bids : book.asks;
    log::get(log::kGui)->warn(
        "Depth row past the end for {}: {} at position {} of the {} side, which holds {} rows, "
        "changed nothing; later such rows are counted without a line",
        book.symbol, row.operation == DepthOperation::Delete ? "a delete" : "an update",
        row.position, side_name(row.side), side.size());
  }
  past_end_updates_ = book.past_end_updates;
  past_end_deletes_ = book.past_end_deletes;
}

void DepthReport::framed(const DepthUpdatePayload& frame) {
  ++frames_;
  if (crossed(frame.best_bid, frame.best_ask)) {
    if (crossed_++ == 0) {
      log::get(log::kGui)->warn(
          "Depth book for {} is crossed: best bid {} above best ask {} (--depth-rows {}); {}; "
          "later crossed frames are counted without a line",
          symbol_, *frame.best_bid, *frame.best_ask, row_model_name(model_), kHint);
    }
  }
  std::optional<VenueTwice> twice = venue_twice(frame.bids);
  Side side = Side::Bid;
  if (!twice) {
    twice = venue_twice(frame.asks);
    side = Side::Ask;
  }
  // && stops early, so the count rises only when a repeat was found. A frame with repeats on both
  // sides counts once, reported for the bid side.
  if (twice && venue_twice_++ == 0) {
    log::get(log::kGui)->warn(
        "Depth book for {} shows {} twice at {} on the {} side (--depth-rows {}); {}; later such "
        "frames are counted without a line",
        symbol_, twice->market_maker, twice->price, side_name(side), row_model_name(model_), kHint);
  }
}

DepthReport::~DepthReport() {
  if (crossed_ + venue_twice_ + past_end_updates_ + past_end_deletes_ == 0) return;
  log::get(log::kGui)->warn(
      "Depth stream for {} (--depth-rows {}): {} of {} frames crossed, {} with one market maker "
      "twice at one price; rows past the end of a side: {} updates, {} deletes",
      symbol_, row_model_name(model_), crossed_, frames_, venue_twice_, past_end_updates_,
      past_end_deletes_);
}

}  // namespace quire::gui
