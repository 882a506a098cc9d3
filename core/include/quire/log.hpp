#pragma once
// The process-wide line logger: one line per event on stdout,
// "2026-12-15T12:40:19.793464Z  INFO quire::ibkr: message", INFO and above only.

#include <cstdio>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "quire/result.hpp"
#include "quire/tws/log_target.hpp"

namespace quire::log {

inline constexpr std::string_view kGui = "quire_gui";
inline constexpr std::string_view kIbkr = "quire::ibkr";
inline constexpr std::string_view kHistory = "quire::history";
// The TWS client's lines; install() registers this target with spdlog, where the client
// looks it up.
inline constexpr std::string_view kTws = tws::kLogTarget;
// Target of records logged through spdlog's default logger by code that has no target.
inline constexpr std::string_view kDefault = "quire";

inline constexpr std::string_view kAlreadyInstalled = "Unable to install global subscriber";

// Colours are on unless NO_COLOR is set and non-empty.
bool colours_enabled();

// The line sink over `out`: the line format, the INFO floor, ANSI colours when `colours`
// (whether or not `out` is a terminal).
spdlog::sink_ptr make_sink(std::FILE* out, bool colours);

// A logger named `target` on `sink`, INFO and above, flushed after every line so that a reader
// of a pipe sees each line as it happens.
std::shared_ptr<spdlog::logger> make_logger(std::string_view target, spdlog::sink_ptr sink);

// Installs the logger on stdout, colours by NO_COLOR, behind a queue: the thread that logs never
// waits for the output, a writer thread of its own writes the lines in order, and lines that
// find the queue full are dropped and counted in a WARN line of their own. Also becomes spdlog's
// default logger so that code logging through spdlog's free functions lands in the same lines, and
// registers the targets that lower layers look up in spdlog's registry (kTws). Fails with
// kAlreadyInstalled on a second call.
Status install();
// The same over a given sink (tests capture the lines this way).
Status install(spdlog::sink_ptr sink);

// Waits until every line logged before the call has reached the installed sink (tests, which
// read what the sink got).
void wait_written();

// The logger of one target, created on first use; all targets share one sink. Lines logged
// before install() go nowhere.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace quire::log
