#pragma once
// The bridge between a window's page and the back end: invoke (page to back end, with a
// reply) and events (back end to page).

#include <functional>
#include <memory>
#include <string>

#include "quire/shell/shell.hpp"
#include "shell_core.hpp"

namespace quire::shell {

// Injects the page side of the bridge into `manager`'s pages and answers their calls through
// the command registry and the built-in window operations of window `label`.
void install_bridge(const std::shared_ptr<ShellCore>& core, AppHandle app,
                    WebKitUserContentManager* manager, const std::string& label);

// Hands a batch of events (see compose_batch) to the page of `view`, whose listeners get them
// one at a time, in order. `done` runs on the GTK thread once the page has handled the batch
// or the call failed. GTK thread only.
void deliver_batch(WebKitWebView* view, const std::string& batch, std::function<void()> done);

}  // namespace quire::shell
