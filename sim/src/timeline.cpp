/*
 * Turns the written events of a gateway's day into values and back into text. One table ties each
 * kind to its spelling and to how its third field is read; parsing, naming and the usage text all
 * walk it, so a new event starts with a row there. Parsing splits at the first two colons and
 * stops at the first fault, checking the time, then the name, then the third field. timeline_steps
 * takes the events, adds the ends of timed silences and sorts the result by time.
 */
#include "timeline.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace quire::sim {
namespace {

// How an event's third field is read: none, SECONDS (required or optional), or a farm's name
// (optional; the stocks' own farm when left out).
enum class Length { kNone, kRequired, kOptional, kFarm };

struct EventSpelling {
  DayEvent kind;
  std::string_view name;
  Length length;
};

// The size must match the rows: a spare entry would have an empty name, which "3:" would then
// match.
constexpr std::array<EventSpelling, 11> kEvents{{
    {DayEvent::kLinkLost, "link-lost", Length::kNone},
    {DayEvent::kLinkLostDataFlows, "link-lost-data-flows", Length::kNone},
    {DayEvent::kLinkRestoredDataLost, "link-restored-data-lost", Length::kNone},
    {DayEvent::kLinkRestoredDataKept, "link-restored-data-kept", Length::kNone},
    {DayEvent::kFarmBroken, "farm-broken", Length::kFarm},
    {DayEvent::kFarmOk, "farm-ok", Length::kFarm},
    {DayEvent::kCompetingSession, "competing-session", Length::kNone},
    {DayEvent::kDepthHalted, "depth-halted", Length::kNone},
    {DayEvent::kRestart, "restart", Length::kRequired},
    {DayEvent::kSilence, "silence", Length::kOptional},
    {DayEvent::kSilenceEnd, "silence-end", Length::kNone},
}};

// A plain non-negative number of seconds ("0.5", "30"); nullopt for anything else.
std::optional<double> read_seconds(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it can't use, so "1.5s" yields 1.5 and only the check
  // against the end refuses it. It also reads "inf" and "nan", hence isfinite.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0.0) {
    return std::nullopt;
  }
  return value;
}

// A farm's name as the notices end in one ("cashfarm", "usfarm.nj"): a letter, then letters,
// digits and dots. A number is refused, as it more likely meant seconds.
bool is_farm_name(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

Result<TimelineEvent> parse_event(std::string_view text) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) {
    return make_error("'" + std::string(text) + "': expected AT:EVENT[:SECONDS]");
  }
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find(':');
  // With no second colon this is substr(0, npos), the whole rest.
  const std::string_view name = rest.substr(0, second);
  const auto at = read_seconds(text.substr(0, first));
  if (!at) return make_error("'" + std::string(text) + "': the time is not a number of seconds");
  const auto spelling = std::find_if(kEvents.begin(), kEvents.end(), [&](const EventSpelling& e) {
    // The end of a silence has a row for its name only; typed by hand, it is an unknown event.
    return e.name == name && e.kind != DayEvent::kSilenceEnd;
  });
  if (spelling == kEvents.end()) {
    return make_error("'" + std::string(text) + "': unknown event '" + std::string(name) +
                      "' (one of " + event_names_text() + ")");
  }
  TimelineEvent event{*at, spelling->kind, 0.0, ""};
  // Set before the early return below, so "4:farm-ok" carries the default farm.
  if (spelling->length == Length::kFarm) event.farm = std::string(kStocksFarm);
  if (second == std::string_view::npos) {
    if (spelling->length == Length::kRequired) {
      return make_error("'" + std::string(text) + "': " + std::string(name) +
                        " needs a length: AT:" + std::string(name) + ":SECONDS");
    }
    return event;
  }
  // An empty third field counts too: "1:link-lost:" is refused.
  if (spelling->length == Length::kNone) {
    return make_error("'" + std::string(text) + "': " + std::string(name) + " takes no length");
  }
  if (spelling->length == Length::kFarm) {
    const std::string_view farm = rest.substr(second + 1);
    if (!is_farm_name(farm)) {
      return make_error("'" + std::string(text) + "': '" + std::string(farm) +
                        "' is not a farm's name (a letter, then letters, digits and dots)");
    }
    event.farm = std::string(farm);
    return event;
  }
  const auto seconds = read_seconds(rest.substr(second + 1));
  // Zero is refused because a silence of 0 seconds means one without end.
  if (!seconds || *seconds <= 0.0) {
    return make_error("'" + std::string(text) +
                      "': the length is not a positive number of seconds");
  }
  event.seconds = *seconds;
  return event;
}

std::vector<TimelineEvent> timeline_steps(std::vector<TimelineEvent> events) {
  std::vector<TimelineEvent> steps;
  for (const TimelineEvent& e : events) {
    steps.push_back(e);
    // "3:silence:2" gives steps at 3 and 5; an endless silence adds none.
    if (e.kind == DayEvent::kSilence && e.seconds > 0.0) {
      steps.push_back({e.at + e.seconds, DayEvent::kSilenceEnd, 0.0, ""});
    }
  }
  // Must be stable: an event at 5 listed after that silence stays behind its end at 5.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TimelineEvent& a, const TimelineEvent& b) { return a.at < b.at; });
  return steps;
}

std::string_view event_name(DayEvent kind) {
  for (const EventSpelling& e : kEvents) {
    if (e.kind == kind) return e.name;
  }
  return "?";
}

std::string event_label(const TimelineEvent& e) {
  std::string label(event_name(e.kind));
  // Seconds are left out, so "2:restart:1.5" is labelled "restart".
  if (!e.farm.empty()) label += ":" + e.farm;
  return label;
}

std::string event_names_text() {
  std::string text;
  for (const EventSpelling& e : kEvents) {
    // Skips the same kind parse_event refuses, so the list offers only names it accepts.
    if (e.kind == DayEvent::kSilenceEnd) continue;
    if (!text.empty()) text += ", ";
    text += e.name;
    if (e.length == Length::kRequired) text += ":SECONDS";
    if (e.length == Length::kOptional) text += "[:SECONDS]";
    if (e.length == Length::kFarm) text += "[:FARM]";
  }
  return text;
}

}  // namespace quire::sim
