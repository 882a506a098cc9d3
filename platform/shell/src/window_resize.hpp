#pragma once
// Changing a window's width and learning what the desktop made of it: the window takes the
// width it asks for only once the desktop agrees, which may be never, or less.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "quire/result.hpp"
#include "shell_core.hpp"

namespace quire::shell {

// How long the desktop has to give a window the width it asked for; one that has not by then
// is taken to have refused.
inline constexpr std::chrono::milliseconds kResizeSettle{2000};

// GTK thread only. Widens the window `label` by `by` pixels (by > 0), or gives back up to -by
// pixels of what its widenings added (by < 0; see widening.hpp), and calls `done` with the
// change of width the window took: at once when there is nothing to do, else when the window's
// width has changed or kResizeSettle has passed. An error when there is no such window.
void resize_window_by(std::shared_ptr<ShellCore> core, std::string label, int by,
                      std::function<void(Result<int>)> done);

}  // namespace quire::shell
