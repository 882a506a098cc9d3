#pragma once
// A debug switch for latency measurements: with QUIRE_LATENCY_MARKS=1 the page writes to its
// console, which WebKit then copies to standard output, the wall-clock time it drew each
// marked depth size and trade size (the gateway simulator's --mark-rows and --mark-trades)
// and its first book. Off, the page reads one property at start-up and does nothing more.

#include <webkit2/webkit2.h>

namespace quire::shell {

// Whether the switch is on: the variable is set to exactly "1".
bool latency_marks_wanted();

// Tells the pages of `manager` to stamp marks and lets WebKit write their console out.
void enable_latency_marks(WebKitUserContentManager* manager, WebKitSettings* settings);

}  // namespace quire::shell
