#pragma once
// What the engine, the relays and the commands need from the window shell. Every member may
// be called from any thread; the GTK implementation marshals onto the GTK thread. Tests use a
// recording fake. No GTK or WebKit header here.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::shell {

// Label of the application's one window; the shell's own operations are granted to it alone.
inline constexpr std::string_view kMainWindow = "main";

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends an event with a JSON payload text to every window and every listener.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Lets the shell skip events a page that falls behind no longer needs: of the events named
  // `event` still waiting for the page, only the newest `keep` are kept (0: all of them, the
  // default). What is delivered stays in the order it was sent. A shell that never falls
  // behind has nothing to skip.
  virtual void limit_backlog(std::string_view /*event*/, std::size_t /*keep*/) {}
  // Lets events named `event` wait up to `delay` for company, so that they reach the page in
  // one batch, and one rendering, with what is sent next; an event without such an allowance
  // takes everything waiting along at once. What is delivered stays in the order it was sent.
  virtual void allow_delay(std::string_view /*event*/, std::chrono::milliseconds /*delay*/) {}
  virtual bool has_window(std::string_view label) = 0;
  virtual Status set_title(std::string_view label, std::string title) = 0;
  virtual Status set_always_on_top(std::string_view label, bool enabled) = 0;
  virtual Status close(std::string_view label) = 0;
  // Widens the window by `by` pixels (by > 0), keeping its height, and answers the pixels its
  // width took once the desktop has answered: fewer when the desktop capped the widening, 0
  // when it refused or the window's state fixes its size (maximised, fullscreen, tiled against
  // a screen edge). A negative `by` gives back up to -by pixels of what the widenings asked
  // for, never making the window narrower than before them, and answers the change made (0 or
  // less): whatever the desktop granted and the user did meanwhile, the window ends no
  // narrower than it was. An error when there is no such window.
  virtual rt::Task<Result<int>> resize_by(std::string label, int by) = 0;
};

// The application handle handed to commands, the setup hook and the relays.
using AppHandle = std::shared_ptr<Shell>;

}  // namespace quire::shell
