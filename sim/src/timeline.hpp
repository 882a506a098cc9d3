#pragma once
// A gateway's day: what happens to a connection, and when. Each event is written
// AT:EVENT[:SECONDS], AT being seconds after the connection's startApi ("0.5:link-lost",
// "2:restart:1.5", "3:silence:2"); fractions are allowed. A farm's events name the farm in
// place of the seconds ("4:farm-broken:cashfarm"); without one they are about the stocks' own.

#include <string>
#include <string_view>
#include <vector>

#include "quire/result.hpp"

namespace quire::sim {

enum class DayEvent {
  kLinkLost,              // 1100; rows and trades stop
  kLinkLostDataFlows,     // 1100, but the connection's rows and trades go on (a brief loss)
  kLinkRestoredDataLost,  // 1101; the connection's subscriptions are dropped
  kLinkRestoredDataKept,  // 1102; rows and trades resume
  kFarmBroken,            // 2103; rows and trades stop when it is the stocks' farm
  kFarmOk,                // 2104; rows and trades resume when it is the stocks' farm
  kCompetingSession,      // 10197 for each open depth and tick-by-tick request, then nothing
  kDepthHalted,           // 316 for each depth request, which ends
  kRestart,               // every connection closed, new ones refused for `seconds`
  kSilence,               // nothing sent, nothing answered; for `seconds` if > 0, else for good
  kSilenceEnd,            // the end of a silence of a given length (not written by hand)
};

struct TimelineEvent {
  double at = 0.0;  // seconds after the connection's startApi
  DayEvent kind = DayEvent::kLinkLost;
  double seconds = 0.0;  // restart: how long connections are refused; silence: its length
  std::string farm{};    // farm-broken, farm-ok: the farm the notice names
  bool operator==(const TimelineEvent&) const = default;
};

// One AT:EVENT[:SECONDS]; the error names what is wrong with it.
Result<TimelineEvent> parse_event(std::string_view text);

// The events in the order they happen (equal times keep their order), each silence of a given
// length followed by its end.
std::vector<TimelineEvent> timeline_steps(std::vector<TimelineEvent> events);

// The farm that serves every simulated stock; notices about any other say nothing of their data.
inline constexpr std::string_view kStocksFarm = "usfarm";

std::string_view event_name(DayEvent kind);

// The event as written: its name, and its farm for a farm's event ("farm-broken:cashfarm").
std::string event_label(const TimelineEvent& e);

// The event names as written, for the usage text.
std::string event_names_text();

}  // namespace quire::sim
