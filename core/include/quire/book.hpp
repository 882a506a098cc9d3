#pragma once
// The depth book (quire_book) and the JSON text of its ladder levels.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quire/book/book_checks.hpp"
#include "quire/book/depth_book.hpp"

namespace quire {

// {"price", "total_size", "exchanges": [[name, size], ...]}
nlohmann::ordered_json to_json(const AggregatedLevel& level);
nlohmann::ordered_json to_json(const std::vector<AggregatedLevel>& levels);

// Appends exactly the text of to_json(levels).dump(-1, ' ', false, error_handler_t::replace),
// without building the JSON tree: the frame path serialises a few hundred pairs ten times a
// second and the tree costs several allocations per pair.
void append_json(std::string& out, const std::vector<AggregatedLevel>& levels);

}  // namespace quire
