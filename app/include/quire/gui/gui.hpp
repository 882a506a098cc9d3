#pragma once
// The desktop application: the seam between the engine (state, commands, relays) and the
// window shell that hosts it.

#include <memory>
#include <vector>

#include "quire/config.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/commands.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;  // app_state.hpp

// Filled once by the setup hook before the event loop starts; the commands read the shared
// state from it.
using StateSlot = std::shared_ptr<std::shared_ptr<AppState>>;

// The seven commands in registration order: connect, disconnect, set_depth,
// set_stats_visible, set_always_on_top, get_state, close_window.
std::vector<shell::Command> make_commands(StateSlot slot);

// Builds AppState from the options, stores it in `slot` and starts the auto-connect when the
// command line named a symbol.
Status setup(shell::AppHandle app, rt::Executor executor, const Args& args, StateSlot slot);

// The options of the command line; when it is not understood, the defaults, after a WARN line
// that says what was not understood and where the defaults connect.
Args read_command_line(int argc, const char* const* argv);

// Process entry: logger, command line, start-up line, window shell. Returns the exit status.
int run(int argc, char** argv);

}  // namespace quire::gui
