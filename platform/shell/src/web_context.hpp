#pragma once
// The web context every window of the shell shares: it starts the web processes and sets how
// much memory they may keep.

#include <webkit2/webkit2.h>

#include "gobject_ptr.hpp"

namespace quire::shell {

GObjectPtr<WebKitWebContext> make_web_context();

}  // namespace quire::shell
