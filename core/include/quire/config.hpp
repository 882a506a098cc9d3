#pragma once
// The command-line options of the program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace quire {

// Private-network address of the gateway host; never contacted by any test.
inline constexpr const char* kDefaultHost = "10.77.0.2";

// How the book reads a depth row's position: as a plain key (an insert or a delete leaves the
// other rows where they are), or as an index into each side's list of rows that inserts and
// deletes shift.
enum class RowModel : uint8_t { Key, Shift };

struct Args {
  std::optional<std::string> symbol;
  std::string host = kDefaultHost;
  uint16_t port = 30401;
  int32_t client_id = 1100;
  int32_t ibkr_rows = 10;
  std::size_t depth = 7;
  // After this many seconds without a byte from the gateway, ask it for its time; 0 never asks.
  int32_t probe_after = 30;
  // Connect again by itself after the connection ends for any reason but the user's.
  bool reconnect = false;
  RowModel depth_rows = RowModel::Key;
  // Open the history view at start.
  bool history = false;
  // Ring prints of at least this many shares in the history view; without it the threshold
  // follows the prints.
  std::optional<int64_t> big_print;
};

// "key" or "shift".
std::string_view row_model_name(RowModel model);

// Parses argv (argv[0] is the program path). Any failure, and a help request, gives the
// all-defaults record; nothing is printed.
Args parse_args(int argc, const char* const* argv);

// Calls `visit` with the grammar parse_args reads, for tools that list its options and
// defaults.
void inspect_grammar(const std::function<void(const CLI::App&)>& visit);

}  // namespace quire
