#pragma once
// How a book reads a depth row's position.

#include <cstdint>

namespace quire {

// As a plain key (an insert or a delete leaves the other rows where they are), or as an index
// into each side's list of rows that inserts and deletes shift.
enum class RowModel : uint8_t { Key, Shift };

}  // namespace quire
