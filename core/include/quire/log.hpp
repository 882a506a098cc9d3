#pragma once
// The process-wide line logger: one line per event on stdout,
// "2026-12-15T12:40:19.793464Z  INFO quire::ibkr: message", INFO and above only.

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace quire::log {

inline constexpr std::string_view kGui = "quire_gui";
inline constexpr std::string_view kIbkr = "quire::ibkr";

// Installs the logger. Fails with "Unable to install global subscriber" when one is already
// installed. Colours are on unless NO_COLOR is set and non-empty.
bool install();

// The logger of one target (created on first use, sharing the one sink).
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace quire::log
