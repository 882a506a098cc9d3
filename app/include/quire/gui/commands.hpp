#pragma once
// The bodies of the seven commands of the page, free of argument decoding so that they can be
// called directly; make_commands (gui.hpp) wraps them for the shell's registry.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quire/gui/payloads.hpp"
#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;

using shell::kMainWindow;

// White space removed at both ends, then upper case.
std::string normalize_symbol(std::string_view symbol);

// The display depth as the requested row count is compared with it: its low 32 bits as a
// signed number.
int32_t depth_as_rows(std::size_t depth);

namespace commands {

rt::Task<StatePayload> get_state(std::shared_ptr<AppState> state);
rt::Task<void> set_stats_visible(std::shared_ptr<AppState> state, bool visible);
// The field keeps the new value even when the window refuses.
rt::Task<Status> set_always_on_top(shell::AppHandle app, std::string window,
                                   std::shared_ptr<AppState> state, bool enabled);
Status close_window(shell::Shell& app, std::string_view window);

rt::Task<Status> connect(shell::AppHandle app, std::shared_ptr<AppState> state, std::string symbol,
                         std::uint64_t depth);
// Waits for a connect routine under way, then stops what it started.
rt::Task<void> disconnect(shell::AppHandle app, std::shared_ptr<AppState> state);
rt::Task<Status> set_depth(shell::AppHandle app, std::shared_ptr<AppState> state,
                           std::uint64_t depth);

}  // namespace commands

// The start-up auto-connect: connects to the normalised symbol, logging a failure at ERROR.
// Does nothing for an absent or blank symbol.
rt::Task<void> auto_connect(shell::AppHandle app, std::shared_ptr<AppState> state,
                            std::string symbol);

}  // namespace quire::gui
