#pragma once
// What a book shows that no consistent book can, and the rows that change what a book does not
// hold: the signs that a gateway's row positions are read the wrong way. The program reports
// them as it draws the ladder; the simulator's row check counts them for both row models.

#include <optional>
#include <string>
#include <vector>

#include "quire/book/depth_book.hpp"

namespace quire {

// A market maker shown twice at one price of one side: no consistent book holds that, and a
// book that reads a gateway's row positions the wrong way shows it first.
struct VenueTwice {
  std::string market_maker;
  double price = 0.0;

  friend bool operator==(const VenueTwice&, const VenueTwice&) = default;
};

// The first level of `levels` whose pairs name one market maker twice. Unnamed rows (plain,
// non-market-maker depth) are never compared: any number of them may share a price.
std::optional<VenueTwice> venue_twice(const std::vector<AggregatedLevel>& levels);

// Best bid above best ask, each over the shown rows (DepthBook::best_bid, best_ask). A book with
// one side empty is never crossed; equal prices (a locked book) are not crossed either.
bool crossed(std::optional<double> best_bid, std::optional<double> best_ask);

// Whether `update` is an update or a delete of a row that `book` does not hold: a position with
// no row in a keyed book, one past the end of the list (or below 0) in a shifting one. Such a
// row changes nothing; asked before `book.apply(update)`.
bool changes_unheld_row(const DepthBook& book, const DepthUpdate& update);

}  // namespace quire
