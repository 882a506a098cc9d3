#include <string>

#include "quire/config.hpp"
#include "quire/gui/gui.hpp"
#include "quire/log.hpp"

namespace quire::gui {

Args read_command_line(int argc, const char* const* argv) {
  Result<Args> read = read_args(argc, argv);
  if (read) return std::move(read).value();
  // The program still starts, as it always has; the line says where it is going to connect,
  // since that is the surprise a mistyped option leads to.
  const Args defaults;
  log::get(log::kGui)->warn(
      "Command line not understood ({}); starting with every default: host {}, port {}",
      read.error(), defaults.host, defaults.port);
  return defaults;
}

}  // namespace quire::gui
