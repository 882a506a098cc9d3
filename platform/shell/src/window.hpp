#pragma once
// One application window: a toplevel with the icon and size rules, holding a locked-down web
// view with the bridge, loading the configured page.

#include <memory>

#include "quire/shell/shell.hpp"
#include "shell_core.hpp"

namespace quire::shell {

// Creates the window described by `config`, adds it to `core->windows` and returns it (not yet
// shown). Destroying it removes it again and quits the loop after the last one.
WindowEntry& create_window(const std::shared_ptr<ShellCore>& core, AppHandle app,
                           WebKitWebContext* context, const WindowConfig& config);

}  // namespace quire::shell
