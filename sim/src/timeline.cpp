/*
 * Parses the AT:EVENT[:SECONDS] texts and orders them into the steps a connection goes through.
 * One table drives the parser, the name lookup and the usage text, so a new row reaches all three.
 * The end of a silence is in that table only to have a name: the parser refuses it, the usage text
 * leaves it out, and timeline_steps inserts it.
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

// How an event's SECONDS field is read.
enum class Length { kNone, kRequired, kOptional };

struct EventSpelling {
  DayEvent kind;
  std::string_view name;
  Length length;
};

// The size must grow with the rows. Too many rows do not compile, but too few would leave blank
// entries whose empty name the parser could match.
constexpr std::array<EventSpelling, 10> kEvents{{
    {DayEvent::kLinkLost, "link-lost", Length::kNone},
    {DayEvent::kLinkRestoredDataLost, "link-restored-data-lost", Length::kNone},
    {DayEvent::kLinkRestoredDataKept, "link-restored-data-kept", Length::kNone},
    {DayEvent::kFarmBroken, "farm-broken", Length::kNone},
    {DayEvent::kFarmOk, "farm-ok", Length::kNone},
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
  // from_chars stops at the first character it cannot use, so `ptr != end` is what rejects "30s".
  // It also accepts "inf" and "nan", which the isfinite test turns away.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0.0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<TimelineEvent> parse_event(std::string_view text) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) {
    return make_error("'" + std::string(text) + "': expected AT:EVENT[:SECONDS]");
  }
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find(':');
  // Without a second colon `second` is npos and the name is all of `rest`. "2:restart:1.5" splits
  // into "2", "restart" and "1.5".
  const std::string_view name = rest.substr(0, second);
  const auto at = read_seconds(text.substr(0, first));
  if (!at) return make_error("'" + std::string(text) + "': the time is not a number of seconds");
  const auto spelling = std::find_if(kEvents.begin(), kEvents.end(), [&](const EventSpelling& e) {
    // Written by hand, "silence-end" is reported as an unknown event.
    return e.name == name && e.kind != DayEvent::kSilenceEnd;
  });
  if (spelling == kEvents.end()) {
    return make_error("'" + std::string(text) + "': unknown event '" + std::string(name) +
                      "' (one of " + event_names_text() + ")");
  }
  TimelineEvent event{*at, spelling->kind, 0.0};
  // A silence without a length keeps seconds at 0, which means for good.
  if (second == std::string_view::npos) {
    if (spelling->length == Length::kRequired) {
      return make_error("'" + std::string(text) + "': " + std::string(name) +
                        " needs a length: AT:" + std::string(name) + ":SECONDS");
    }
    return event;
  }
  if (spelling->length == Length::kNone) {
    return make_error("'" + std::string(text) + "': " + std::string(name) + " takes no length");
  }
  const auto seconds = read_seconds(rest.substr(second + 1));
  // Zero is refused because it already stands for "no length": "3:silence:0" would otherwise
  // become an endless silence. Text with a further colon, such as "1.5:2", fails here as well.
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
    // A silence at 3 lasting 2 gets its end at 5; an endless one gets none.
    if (e.kind == DayEvent::kSilence && e.seconds > 0.0) {
      steps.push_back({e.at + e.seconds, DayEvent::kSilenceEnd, 0.0});
    }
  }
  // Sorting has to follow the expansion, since other events may fall inside a silence: with
  // link-lost at 4, the silence from 3 to 5 gives 3, 4, 5.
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

// Shows the length as the parser expects it: "restart:SECONDS", "silence[:SECONDS]", and the bare
// name for events that take none.
std::string event_names_text() {
  std::string text;
  for (const EventSpelling& e : kEvents) {
    if (e.kind == DayEvent::kSilenceEnd) continue;
    if (!text.empty()) text += ", ";
    text += e.name;
    if (e.length == Length::kRequired) text += ":SECONDS";
    if (e.length == Length::kOptional) text += "[:SECONDS]";
  }
  return text;
}

}  // namespace quire::sim
