#pragma once
// Keeps a web view on our own pages: navigations to other schemes, new windows and permission
// requests are refused. Without it a link or a dropped file would take the window away and
// the bridge would serve whatever page loaded.

#include "shell_core.hpp"

namespace quire::shell {

void lock_down(ShellCore& core, WebKitWebView* view);

}  // namespace quire::shell
