#pragma once
// Starting and stopping the live connection for one symbol.

#include <memory>
#include <string>

#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;

// Stops whatever runs, resets book, statistics and company for `symbol` (already normalised),
// opens the gateway connection, looks up the company, subscribes and starts both relays.
// Connect routines run one at a time. Fails only with "IBKR connect failed: {error}".
rt::Task<Status> connect_inner(shell::AppHandle app, std::shared_ptr<AppState> state,
                               std::string symbol);

// Signals the running relays, cancels them and waits for their end, then marks the state
// disconnected. Emits nothing; returns at once when nothing runs.
rt::Task<void> disconnect_inner(std::shared_ptr<AppState> state);

}  // namespace quire::gui
