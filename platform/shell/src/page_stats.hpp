#pragma once
// A debug switch for long runs: QUIRE_PAGE_STATS=SECONDS makes the page write what it holds
// (element count, rows, map sizes) to its console at that interval, which WebKit then copies to
// standard error. Off, the page reads one property at start-up and does nothing more.

#include <optional>

#include <webkit2/webkit2.h>

namespace quire::shell {

// The interval asked for, if any: a whole number of seconds from 1 to 86400.
std::optional<int> page_stats_interval();

// Tells the pages of `manager` the interval and lets WebKit write their console out.
void enable_page_stats(WebKitUserContentManager* manager, WebKitSettings* settings, int seconds);

}  // namespace quire::shell
