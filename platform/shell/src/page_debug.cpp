#include "page_debug.hpp"

namespace quire::shell {

void enable_page_debug(WebKitUserContentManager* manager, WebKitSettings* settings,
                       const std::string& source) {
  const char* allow[] = {"quire://*/*", nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

}  // namespace quire::shell
