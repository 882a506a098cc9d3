/*
 * Turns three environment variables into one script in which each valid switch becomes an
 * assignment to a window property. page_debug_script reads the variables and passes the text of
 * each to its own parser, where a null pointer means unset. A value that fails its parser drops
 * that switch alone; the others still reach the page.
 */
#include "page_switches.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quire::shell {
namespace {

// The whole text must be a decimal number from low to high: "60" gives 60, while "", "+60", "60s"
// and an overflowing number give nullopt.
std::optional<int> whole_number(std::string_view text, int low, int high) {
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> page_stats_interval(const char* text) {
  if (text == nullptr) return std::nullopt;
  return whole_number(text, 1, 86400);
}

// Only known words reach the page, each rebuilt here: nothing of the variable's text is pasted
// into the script as it stands.
std::optional<std::string> page_actions_json(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  constexpr std::string_view kClose = "close-after-";
  std::string out = "[";
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    // At the last word comma is npos and substr takes all that is left. An empty word, as after a
    // trailing comma, matches no action and voids the whole list.
    const std::string_view word = rest.substr(0, comma);
    if (out.size() > 1) out += ',';
    if (word == "always-on-top") {
      out += R"({"action":"always-on-top"})";
    } else if (word.substr(0, kClose.size()) == kClose) {
      const auto seconds = whole_number(word.substr(kClose.size()), 1, 600);
      if (!seconds) return std::nullopt;
      out += R"({"action":"close","after":)" + std::to_string(*seconds) + "}";
    } else {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // "always-on-top,close-after-5" ends as
  // [{"action":"always-on-top"},{"action":"close","after":5}].
  return out + "]";
}

bool latency_marks_on(const char* text) { return text != nullptr && std::string_view(text) == "1"; }

std::optional<std::string> page_debug_script() {
  const auto every = page_stats_interval(std::getenv("QUIRE_PAGE_STATS"));
  const auto actions = page_actions_json(std::getenv("QUIRE_PAGE_ACTIONS"));
  const bool marks = latency_marks_on(std::getenv("QUIRE_LATENCY_MARKS"));
  if (!every && !actions && !marks) return std::nullopt;
  std::string source;
  if (every) source += "window.__QUIRE_PAGE_STATS__ = " + std::to_string(*every) + ";";
  if (actions) source += "window.__QUIRE_PAGE_ACTIONS__ = " + *actions + ";";
  if (marks) source += "window.__QUIRE_LATENCY_MARKS__ = true;";
  return source;
}

}  // namespace quire::shell
