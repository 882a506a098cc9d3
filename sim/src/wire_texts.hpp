/*
 * Keeps each wording in a single definition, so that a sender and a test comparing it cannot drift
 * apart. The fixed texts are compile-time pointers to literals, which live as long as the program
 * and need no owner. The two texts that name a farm are built on each call and returned as owned
 * strings.
 */
#pragma once
// Error texts the gateway sends from more than one place, or that tests compare.

#include <string>
#include <string_view>

namespace quire::sim {

inline constexpr const char* kNoSecurityText =
    "No security definition has been found for the request";
// Adjacent literals join with nothing between them, so the space after "new" is what separates it
// from "entries."
inline constexpr const char* kResetText =
    "Market depth data has been RESET. Please empty deep book contents before applying any new "
    "entries.";
inline constexpr const char* kHaltedText =
    "Market depth data has been HALTED. Please re-subscribe.";
// The name follows the colon directly: "usfarm" gives "Market data farm connection is OK:usfarm".
inline std::string farm_ok_text(std::string_view farm) {
  return "Market data farm connection is OK:" + std::string(farm);
}
inline std::string farm_broken_text(std::string_view farm) {
  return "Market data farm connection is broken:" + std::string(farm);
}
inline constexpr const char* kLinkLostText =
    "Connectivity between IB and Trader Workstation has been lost.";
inline constexpr const char* kLinkRestoredDataLostText =
    "Connectivity between IB and Trader Workstation has been restored - data lost.";
inline constexpr const char* kLinkRestoredDataKeptText =
    "Connectivity between IB and Trader Workstation has been restored - data maintained.";
inline constexpr const char* kTickByTickPacedText =
    "Max number of tick-by-tick requests has been reached.";
inline constexpr const char* kMessageRateText = "Max rate of messages per second has been exceeded";
inline constexpr const char* kCompetingSessionText = "No market data during competing live session";

}  // namespace quire::sim
