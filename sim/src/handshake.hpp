#pragma once
// Server side of version negotiation and the greeting texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quire::sim {

// The version to answer: the highest both sides support, or nullopt when the client's range
// [client_min, client_max] and ours [100, server_max] do not meet.
std::optional<int> negotiate_version(int client_min, int client_max, int server_max);

// "yyyyMMdd HH:mm:ss EST", New York standard time whatever the host's zone.
std::string connection_time(std::chrono::system_clock::time_point now);

// The trading day (yyyyMMdd, New York standard time) for contract trading hours.
std::string trading_day(std::chrono::system_clock::time_point now);

// Whole seconds since the Unix epoch, as trade prints and currentTime carry the time.
int64_t epoch_seconds(std::chrono::system_clock::time_point now);

}  // namespace quire::sim
