#pragma once
// Hands the page its debug switches (page_switches.hpp). With any of them on, WebKit also writes
// the page's console out (it lands on quire's standard error).

#include <string>

#include <webkit2/webkit2.h>

namespace quire::shell {

// Runs `source` at the start of every page of `manager` and lets WebKit write the console out.
void enable_page_debug(WebKitUserContentManager* manager, WebKitSettings* settings,
                       const std::string& source);

}  // namespace quire::shell
