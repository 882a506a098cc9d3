#pragma once
// Hands the queued events to the pages: one batch at a time per page, and only to pages that
// have finished loading, so that their listeners exist. GTK thread only unless stated.

#include <memory>

#include "shell_core.hpp"

namespace quire::shell {

// Follows the loads of `entry`'s page: events wait while it loads and flow once it is done.
void watch_page_loads(const std::shared_ptr<ShellCore>& core, const WindowEntry& entry);

// Sends what waits in `core->events` when every page is ready for it. Any thread may ask for
// it through `wake_delivery`.
void deliver_pending(const std::shared_ptr<ShellCore>& core);
void wake_delivery(const std::shared_ptr<ShellCore>& core);

}  // namespace quire::shell
