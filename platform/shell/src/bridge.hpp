#pragma once
// The bridge between a window's page and the back end: invoke (page to back end, with a
// reply) and events (back end to page).

#include <memory>
#include <string>

#include "quire/shell/shell.hpp"
#include "shell_core.hpp"

namespace quire::shell {

// Injects the page side of the bridge into `manager`'s pages and answers their calls through
// the command registry and the built-in window operations of window `label`.
void install_bridge(const std::shared_ptr<ShellCore>& core, AppHandle app,
                    WebKitUserContentManager* manager, const std::string& label);

// Hands one event to the page of `view`. GTK thread only.
void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload);

}  // namespace quire::shell
