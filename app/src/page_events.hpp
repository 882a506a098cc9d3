#pragma once
// Events one sender (a relay, a task, one run of a routine) sends to the page, all through one
// shell. A refused event means the page stopped taking events (the window is closing, or the
// event was malformed): the first refusal is logged, later ones would only repeat it.

#include <string>
#include <string_view>

#include "quire/shell/shell.hpp"

namespace quire::gui {

class PageEvents {
 public:
  // `sender` names the sender in the log line: "the {sender}'s ...".
  PageEvents(shell::Shell& app, std::string_view sender) : app_(app), sender_(sender) {}

  // True when the shell took the event.
  bool emit(std::string_view event, std::string payload_json);

 private:
  shell::Shell& app_;
  std::string sender_;
  bool refused_ = false;
};

}  // namespace quire::gui
