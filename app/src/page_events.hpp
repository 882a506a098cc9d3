#pragma once
// Events a relay sends to the page, all through one shell. A refused event means the page
// stopped taking events (the window is closing, or the event was malformed): the first refusal
// is logged, later ones would only repeat it.

#include <string>
#include <string_view>

#include "quire/shell/shell.hpp"

namespace quire::gui {

class PageEvents {
 public:
  // `sender` names the relay in the log line.
  PageEvents(shell::Shell& app, std::string_view sender) : app_(app), sender_(sender) {}

  // True when the shell took the event.
  bool emit(std::string_view event, std::string payload_json);

 private:
  shell::Shell& app_;
  std::string sender_;
  bool refused_ = false;
};

}  // namespace quire::gui
