#include "quire/shell/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "glib_log.hpp"
#include "gobject_ptr.hpp"
#include "gtk_shell.hpp"
#include "quire/shell/policy_text.hpp"
#include "scheme.hpp"
#include "shell_core.hpp"
#include "web_context.hpp"
#include "window.hpp"

namespace quire::shell {
namespace {

constexpr int kStartFailure = 101;

int start_failure(const std::string& message) {
  std::fprintf(stderr, "quire: %s\n", message.c_str());
  return kStartFailure;
}

std::shared_ptr<ShellCore> build_core(AppConfig& config) {
  auto core = std::make_shared<ShellCore>();
  core->context = std::move(config.context);
  for (Command& command : config.commands) core->registry.add(std::move(command));
  core->executor = config.executor;
  core->log = config.log;
  core->policy = compose_policy(core->context.csp, core->context.script_hashes);
  return core;
}

// The page's script is a few short handlers run ten times a second: JavaScriptCore's optimising
// compiler earns nothing there, while it and the code it builds keep 5 to 7 MB in the web
// process. The baseline compiler stays. Children inherit the environment, so this is set before
// WebKit starts its first process; a value the user set is kept.
void tune_script_engine() { setenv("JSC_useDFGJIT", "false", /*overwrite=*/0); }

}  // namespace

int run_application(AppConfig config) {
  forward_glib_log(config.log);
  tune_script_engine();
  if (!gtk_init_check(nullptr, nullptr)) {
    return start_failure("cannot open a display: is DISPLAY or WAYLAND_DISPLAY set?");
  }
  if (config.context.window.url.empty()) return start_failure("no page to show in the window");

  std::shared_ptr<ShellCore> core = build_core(config);
#ifdef GDK_WINDOWING_WAYLAND
  core->keep_above_works = !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#endif
  auto app = std::make_shared<GtkShell>(core);
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(
      g_main_loop_new(nullptr, FALSE), &g_main_loop_unref);
  core->loop = loop.get();
  core->open.set_running(true);

  auto web_context = make_web_context();
  register_scheme(web_context.get(), *core);
  WindowEntry& window = create_window(core, app, web_context.get(), core->context.window);
  GtkWidget* toplevel = window.window;

  if (config.setup) {
    Status status = config.setup(app);
    if (!status) {
      core->open.set_running(false);
      gtk_widget_destroy(toplevel);
      return start_failure("setup failed: " + status.error());
    }
  }
  gtk_widget_show_all(toplevel);
  gtk_window_present(GTK_WINDOW(toplevel));

  g_main_loop_run(loop.get());

  core->open.set_running(false);
  // Windows still open when the loop was ended some other way go with it.
  while (!core->windows.empty()) gtk_widget_destroy(core->windows.back().window);
  core->loop = nullptr;
  return 0;
}

}  // namespace quire::shell
