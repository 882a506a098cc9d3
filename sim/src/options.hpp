#pragma once
// Command line of the gateway simulator.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "limits.hpp"
#include "market.hpp"
#include "quire/result.hpp"
#include "quire/tws/messages.hpp"
#include "timeline.hpp"

namespace CLI {
class App;
}

namespace quire::sim {

// A client that has not sent its whole handshake by then is dropped. The handshake is a few
// bytes sent at once right after connecting, so 10 s is ample for any live client, while a
// half-sent or abandoned one cannot hold a connection and its buffer for ever.
inline constexpr double kHandshakeTimeoutSeconds = 10.0;

struct Options {
  std::string listen = "127.0.0.1";
  uint16_t port = 4002;
  int server_version = tws::kMaxServerVersion;
  std::vector<int32_t> ids_in_use;
  bool close_on_handshake = false;
  bool shift = false;
  uint64_t error_every = 0;
  int32_t error_code = 10092;
  uint64_t reset_every = 0;
  uint64_t end_after = 0;
  uint64_t drop_after = 0;
  double rate = 50.0;       // depth rows per second per subscription; 0 = as fast as possible
  double trade_rate = 2.0;  // prints per second per subscription; 0 = as fast as possible
  std::optional<uint64_t> seed;
  MarketKind market = MarketKind::Structured;
  // Latency marks (marks.hpp): one size change in N of each market and one print in N of each
  // trade stream take a marked size, logged when sent. 0: none.
  uint64_t mark_rows = 0;
  uint64_t mark_trades = 0;
  std::string script;
  std::string accounts = "DU1234567";
  bool log_requests = false;
  // A connection may hold this many depth requests at once; one more gets error 309. 0: no cap.
  uint32_t depth_lines = 0;
  // The gateway's limits (limits.hpp), kept unless turned off.
  double tick_by_tick_interval = kTickByTickIntervalSeconds;  // per symbol; 0: no limit
  uint32_t max_message_rate = kMaxMessagesPerSecond;          // per connection; 0: no limit
  uint32_t max_rows = 0;                                      // rows a side; 0: what is asked
  // The day each connection lives through, in the order it happens (timeline_steps).
  std::vector<TimelineEvent> events;
  bool events_once = false;  // only the first connection to start its API session lives it
  // Each event, once its time has come, also waits for a SIGUSR1 (one a event): a test lets
  // the day go on when it has seen what the last event did, however slow its machine.
  bool events_on_signal = false;
  double handshake_timeout = kHandshakeTimeoutSeconds;  // seconds
  // Recording proxy: relay to this gateway instead of simulating one, recording to `record`.
  std::string upstream;
  std::string record;
  // Replaying gateway: serve the symbols of this recording at `speed` times its pace.
  std::string replay;
  double speed = 1.0;  // 0 = as fast as possible
  bool loop = false;
  std::string check_rows;  // print which way this recording numbers its depth rows, and exit
};

// Exit status of a command line that was not understood (sysexits' EX_USAGE).
inline constexpr int kUsageExit = 64;

// What the command line asks for: run with these options, or exit at once with `exit_code`
// (0 after the help, kUsageExit after the reason for a usage error went to stderr).
struct ParsedCommandLine {
  std::optional<Options> options;
  int exit_code = 0;
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// The usage text printed by --help.
std::string usage_text();

// Calls `visit` with the grammar parse_command_line reads, for tools that list its options and
// defaults.
void inspect_grammar(const std::function<void(const CLI::App&)>& visit);

}  // namespace quire::sim
