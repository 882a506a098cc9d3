#pragma once
// Counts every global operator new of the test binary, to show that a path allocates nothing.

#include <cstddef>

namespace quire::testing {

std::size_t allocation_count();

}  // namespace quire::testing
