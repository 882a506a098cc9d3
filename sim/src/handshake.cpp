/*
 * Picks the protocol version to answer a client with and renders a clock reading as the greeting
 * texts. Both texts go through one formatter, which subtracts a fixed five hours and reads the
 * result as UTC, so neither the host's zone nor daylight saving shifts them.
 */
#include "handshake.hpp"

#include <algorithm>
#include <ctime>

#include "quire/tws/messages.hpp"

namespace quire::sim {
namespace {

std::tm new_york_standard(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now - std::chrono::hours(5));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string format(std::chrono::system_clock::time_point now, const char* pattern) {
  const std::tm tm = new_york_standard(now);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

}  // namespace

std::optional<int> negotiate_version(int client_min, int client_max, int server_max) {
  const int answer = std::min(client_max, server_max);
  // With server_max 130, a client offering 120..150 gets 130; one offering 140..150 gets nullopt,
  // since 130 lies below its minimum.
  if (answer < std::max(client_min, tws::kMinServerVersion)) return std::nullopt;
  return answer;
}

std::string connection_time(std::chrono::system_clock::time_point now) {
  return format(now, "%Y%m%d %H:%M:%S EST");
}

std::string trading_day(std::chrono::system_clock::time_point now) { return format(now, "%Y%m%d"); }

int64_t epoch_seconds(std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace quire::sim
