#pragma once
// Starting and stopping the live connection for one symbol.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;

inline constexpr std::chrono::seconds kMaxReconnectWait{30};

// Stops whatever runs, resets book, statistics and company for `symbol` (already normalised),
// opens the gateway connection, looks up the company, subscribes and starts both relays.
// Connect routines run one at a time. Fails only with "IBKR connect failed: {error}".
rt::Task<Status> connect_inner(shell::AppHandle app, std::shared_ptr<AppState> state,
                               std::string symbol);

// After the connection ended by itself (--reconnect): connects to `symbol` again, at once when
// `at_once` (the gateway dropped the subscriptions but kept the connection), else after 1 s, and
// after each failure waits twice as long, up to kMaxReconnectWait, until a connect succeeds or
// stop_reconnecting() is called. The page is told how long until the next attempt, each second.
// Replaces a reconnect already under way. Does nothing unless `epoch` (the connection_epoch the
// caller's connection began with) is still the state's: a stop or another reconnect since
// then has the say.
rt::Task<void> start_reconnecting(shell::AppHandle app, std::shared_ptr<AppState> state,
                                  std::string symbol, bool at_once, uint64_t epoch);
// Ends a reconnect under way and waits for it, and keeps every connection begun before it from
// starting another. The user's own connect and disconnect call this first: their choice
// replaces whatever the reconnect would have done.
rt::Task<void> stop_reconnecting(AppState& state);

// Logs one ERROR line, "{doing} failed: {error}", for a task that ended by an exception.
rt::OnFailure log_failure(std::string doing);

// Signals the running relays, cancels them and waits for their end, then marks the state
// disconnected. Emits nothing; returns at once when nothing runs.
rt::Task<void> disconnect_inner(std::shared_ptr<AppState> state);

}  // namespace quire::gui
