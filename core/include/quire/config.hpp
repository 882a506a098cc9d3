#pragma once
// The command-line options of the program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quire/book/row_model.hpp"
#include "quire/result.hpp"

namespace CLI {
class App;
}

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
  // Keep the history on disk (history::default_store_file()); off keeps it in memory only.
  bool history_store = true;
  // Whole UTC days of history kept on disk: the newest that hold records; at least 1.
  int32_t history_days = 5;
};

// "key" or "shift".
std::string_view row_model_name(RowModel model);

// Parses argv (argv[0] is the program path), or says what it did not understand (the first
// word or value that fails, a help request included). Nothing is printed.
Result<Args> read_args(int argc, const char* const* argv);

// read_args(), with the all-defaults record for any failure; nothing is printed.
Args parse_args(int argc, const char* const* argv);

// Calls `visit` with the grammar parse_args reads, for tools that list its options and
// defaults.
void inspect_grammar(const std::function<void(const CLI::App&)>& visit);

}  // namespace quire
