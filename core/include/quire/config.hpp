#pragma once
// The command-line options of the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quire {

// Private-network address of the gateway host; never contacted by any test.
inline constexpr const char* kDefaultHost = "10.77.0.2";

struct Args {
  std::optional<std::string> symbol;
  std::string host = kDefaultHost;
  uint16_t port = 30401;
  int32_t client_id = 1100;
  int32_t ibkr_rows = 10;
  std::size_t depth = 7;
};

// Parses argv (argv[0] is the program path). Any failure, and a help request, gives the
// all-defaults record; nothing is printed.
Args parse_args(int argc, const char* const* argv);

}  // namespace quire
