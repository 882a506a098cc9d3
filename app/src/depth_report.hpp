#pragma once
// What a depth stream showed that a consistent book cannot: rows past the end of a shifting
// side, frames with a crossed book or one market maker twice at one price. Each kind gets one
// line the first time it is seen; the counts go out when the report ends with its stream.

#include <cstdint>
#include <string>

#include "quire/book.hpp"
#include "quire/gui/payloads.hpp"

namespace quire::gui {

class DepthReport {
 public:
  DepthReport() = default;
  DepthReport(const DepthReport&) = delete;
  DepthReport& operator=(const DepthReport&) = delete;
  // The relay's frame ends on every way out (end of stream, shutdown, cancellation), so the
  // counts are written from here.
  ~DepthReport();

  // After book.apply(row): `row` is what was applied (its string may have been moved from).
  void applied(const DepthBook& book, const DepthUpdate& row);
  // After each frame drawn from the book.
  void framed(const DepthUpdatePayload& frame);

 private:
  std::string symbol_;
  RowModel model_ = RowModel::Key;
  uint64_t frames_ = 0;
  uint64_t crossed_ = 0;
  uint64_t venue_twice_ = 0;
  uint64_t past_end_updates_ = 0;
  uint64_t past_end_deletes_ = 0;
};

}  // namespace quire::gui
