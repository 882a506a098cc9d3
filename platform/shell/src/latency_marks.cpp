/*
 * Reads the switch from the environment and, when asked, injects a script that sets a flag before
 * the page's own scripts run.
 */
#include "latency_marks.hpp"

#include <cstdlib>
#include <string_view>

namespace quire::shell {

bool latency_marks_wanted() {
  const char* text = std::getenv("QUIRE_LATENCY_MARKS");
  return text != nullptr && std::string_view(text) == "1";
}

void enable_latency_marks(WebKitUserContentManager* manager, WebKitSettings* settings) {
  const char* allow[] = {"quire://*/*", nullptr};
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      "window.__QUIRE_LATENCY_MARKS__ = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The manager keeps its own reference; g_autoptr drops ours on return.
  webkit_user_content_manager_add_script(manager, script);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

}  // namespace quire::shell
