/*
 * Fills in the shell's description of the application from the constants in context.hpp and the
 * assets embedded at build time.
 */
#include "context.hpp"

#include <string>

#include "quire/gui/commands.hpp"

namespace quire::gui {

shell::AppContext make_context() {
  shell::AppContext context;
  context.name = kProductName;
  context.version = kVersion;
  context.identifier = kIdentifier;
  // Connect and disconnect look the window up by this same label; with another, they would skip
  // the title change.
  context.window.label = kMainWindow;
  context.window.title = kProductName;
  context.window.width = 1100;
  context.window.height = 600;
  context.window.min_width = 700;
  context.window.min_height = 300;
  context.window.url = "quire://app/index.html";
  context.assets = embedded::assets();
  context.csp = kPagePolicy;
  context.script_hashes.emplace_back(embedded::script_digest());
  context.icon_rgba = embedded::icon_rgba();
  return context;
}

}  // namespace quire::gui
