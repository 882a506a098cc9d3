/*
 * Writes each event and its newline in one fwrite, then flushes stdout.
 */
#include "log.hpp"

#include <cstdio>
#include <string>

namespace quire::sim {

void log_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quire::sim
