#pragma once
// Event log: one line per event on stdout, flushed at once so a test reading the pipe sees it.

#include <string_view>

namespace quire::sim {

void log_line(std::string_view line);

}  // namespace quire::sim
