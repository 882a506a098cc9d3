/*
 * Reads a reporting interval from the environment and, given one, injects a script that sets it as
 * a window property before the page's own scripts run.
 */
#include "page_stats.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quire::shell {

std::optional<int> page_stats_interval() {
  const char* text = std::getenv("QUIRE_PAGE_STATS");
  if (text == nullptr) return std::nullopt;
  int seconds = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, seconds);
  // from_chars stops at the first character it cannot use, so ptr != end refuses "60s"; an empty
  // value fails through ec, and "0" or "86401" fails the range.
  if (ec != std::errc() || ptr != end || seconds < 1 || seconds > 86400) return std::nullopt;
  return seconds;
}

void enable_page_stats(WebKitUserContentManager* manager, WebKitSettings* settings, int seconds) {
  const std::string source = "window.__QUIRE_PAGE_STATS__ = " + std::to_string(seconds) + ";";
  const char* allow[] = {"quire://*/*", nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

}  // namespace quire::shell
