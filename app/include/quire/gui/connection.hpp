#pragma once
// Starting and stopping the live connection for one symbol.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// The relays get `epoch` (AppState::connection_epoch): that of the reconnect or renewal task
// calling, which a stop cancels, so that a stop that came meanwhile leaves them no say; by
// default the state's, read once the routine has its turn.
rt::Task<Status> connect_inner(shell::AppHandle app, std::shared_ptr<AppState> state,
                               std::string symbol, std::optional<uint64_t> epoch = std::nullopt);

// connect_inner's work for a caller that already holds connect_lock.
rt::Task<Status> connect_locked(shell::AppHandle app, std::shared_ptr<AppState> state,
                                std::string symbol, std::optional<uint64_t> epoch = std::nullopt);

// For a display depth that needs more rows than the depth request of the live connection to
// `symbol` asked for: asks that connection for depth alone again, with the rows the connect
// routine would ask for (the larger of the display depth and the configured rows), and resets
// the book, since the gateway sends every row anew. Nothing when those rows are asked for
// already or the gateway was found to send no more. The request is made no sooner than
// ibkr::kMinRequestLife after the previous one; depth changes meanwhile are coalesced into it,
// the last one winning. With no live connection to `symbol` it connects anew (connect_inner),
// and without `epoch` (the user's depth change) stops the reconnects first, under the connect
// lock. `lost`: the depth stream died on a connection that stays (316, 1101); it is asked for
// again whatever its rows. `epoch` as for connect_inner.
rt::Task<Status> renew_depth(shell::AppHandle app, std::shared_ptr<AppState> state,
                             std::string symbol, bool lost = false,
                             std::optional<uint64_t> epoch = std::nullopt);
// After the trade stream of the live connection ended or was refused while the connection
// stays: asks it for trades alone again (the request keeps the gateway's tick-by-tick spacing),
// leaving the depth stream as it is. Nothing when the connection is gone or no longer this
// symbol's.
rt::Task<void> renew_trades(shell::AppHandle app, std::shared_ptr<AppState> state,
                            std::string symbol);

struct LostStreams {
  bool depth = false;
  bool trades = false;
};
// --reconnect, for streams the gateway dropped while the connection stays: asks for each lost
// one again alone (renew_trades, renew_depth), in a task of its own kept where a reconnect's
// is, so that the user's connect and disconnect end it the same way. Does nothing unless
// `epoch` is still the state's, as for start_reconnecting.
rt::Task<void> start_renewing(shell::AppHandle app, std::shared_ptr<AppState> state,
                              std::string symbol, LostStreams lost, uint64_t epoch);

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

// The epoch a task started by replace_reconnect runs under.
enum class EpochOfTask : uint8_t {
  Same,  // the caller's: the connection stays (a renewal)
  Next,  // one moved on: a new connection is made (a reconnect)
};
// The one shape of start_reconnecting and start_renewing: unless `epoch` is no longer the
// state's, starts `start(epoch of the task)` in reconnect_task, replacing (not joining) what
// runs there. "{doing} failed: ..." if it ends by an exception.
rt::Task<void> replace_reconnect(AppState& state, uint64_t epoch, EpochOfTask epoch_of_task,
                                 std::function<rt::Task<void>(uint64_t)> start, std::string doing);

// Logs one ERROR line, "{doing} failed: {error}", for a task that ended by an exception.
rt::OnFailure log_failure(std::string doing);

// Signals the running relays, cancels them and waits for their end, then marks the state
// disconnected. Emits nothing; returns at once when nothing runs.
rt::Task<void> disconnect_inner(std::shared_ptr<AppState> state);

}  // namespace quire::gui
