#pragma once
// Debug switches for the page, off unless their variable is set; off, the page reads three
// properties at start-up and does nothing more.
//   QUIRE_PAGE_STATS=SECONDS  the page writes what it holds (element count, rows, map sizes) to
//                             its console at that interval: for long runs.
//   QUIRE_PAGE_ACTIONS=LIST   after the first book is drawn the page does, in order, what a user
//                             would: `always-on-top` ticks that box and writes the outcome,
//                             `close-after-N` closes the window N seconds (1 to 600) later. For
//                             window tests on displays that take no synthetic input.
//   QUIRE_LATENCY_MARKS=1     the page writes when it drew each marked depth size and trade size
//                             (the gateway simulator's --mark-rows and --mark-trades) and its
//                             first book, and when its handler ran: for bench/latency.sh.

#include <optional>
#include <string>

namespace quire::shell {

// The script that hands the page the switches set in the environment, or nothing when none is
// set (or none is valid: a value outside its grammar is ignored whole).
std::optional<std::string> page_debug_script();

// The parts of page_debug_script, apart for tests.
std::optional<int> page_stats_interval(const char* text);
std::optional<std::string> page_actions_json(const char* text);
bool latency_marks_on(const char* text);

}  // namespace quire::shell
