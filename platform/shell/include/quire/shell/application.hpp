#pragma once
// The GTK + WebKitGTK window shell: one application with its windows, the stored page files
// served from the quire:// scheme under a content-security policy, the bridge
// window.__QUIRE__ (core.invoke, event.listen), the command registry and events.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/commands.hpp"
#include "quire/shell/shell.hpp"

namespace quire::shell {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::span<const std::uint8_t> brotli;  // compressed bytes
  std::size_t size;                      // decompressed size
};

struct WindowConfig {
  std::string label{kMainWindow};
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string url;  // e.g. "quire://app/index.html"
};

struct AppContext {
  std::string name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::span<const Asset> assets;
  std::string csp;                          // the page's policy text
  std::vector<std::string> script_hashes;   // "'sha256-...'" sources added to script-src
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32 x 4
};

enum class LogLevel { Debug, Info, Warn, Error };

// Where the shell's own records and those of GLib, GTK and WebKit go; `target` names the
// source ("glib::Gtk", "quire::shell"). Without a sink they are dropped.
using LogSink =
    std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

struct AppConfig {
  AppContext context;
  std::vector<Command> commands;  // registration order
  // Runs once after the application is built, before the event loop.
  std::function<Status(AppHandle)> setup;
  rt::Executor executor;  // where commands run
  LogSink log;
};

// Builds the application and runs the GTK main loop until the last window closes. Returns the
// process exit status: 0 after the last window closed, 101 when the shell cannot start (no
// display, no web view), after a message on stderr.
int run_application(AppConfig config);

}  // namespace quire::shell
