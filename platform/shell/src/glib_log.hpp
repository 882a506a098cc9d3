#pragma once
// Routes the records of GLib, GTK and WebKit (the UI process) into the application's logger
// under "glib::<domain>", INFO and above.

#include "quire/shell/application.hpp"

namespace quire::shell {

// The first call wins: GLib accepts one writer per process.
void forward_glib_log(LogSink sink);

}  // namespace quire::shell
