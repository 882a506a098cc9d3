/*
 * Answers page calls named with the built-in prefix from one static table that pairs a name with
 * its argument specs and a handler. `run_builtin` tests the prefix, the calling window and the
 * window's existence before it scans the table, and `check_args` vets the JSON before a handler
 * reads it. The queries read the core's context or the GTK window; the operations go through the
 * `apply_` functions, whose Status becomes a Reply in `from_status`. The handlers call GTK
 * directly, so calls belong on the GTK thread.
 */
#include "builtins.hpp"

#include <functional>
#include <vector>

#include "gtk_shell.hpp"

namespace quire::shell {
namespace {

// `run` may rely on `args` having been checked: a listed key is present with its kind. An entry
// that lists no arguments can still be handed JSON null, so its handler must not look into the
// JSON.
struct Builtin {
  std::string_view name;
  std::vector<ArgSpec> args;
  std::function<Reply(ShellCore&, WindowEntry&, const nlohmann::json&)> run;
};

// An operation has no value to return, so success becomes JSON null; a failure passes its error
// on.
Reply from_status(Status status) {
  if (!status) return std::move(status).take_error();
  return nlohmann::ordered_json(nullptr);
}

const std::vector<Builtin>& builtins() {
  static const std::vector<Builtin> table{
      {"shell:app.name",
       {},
       [](ShellCore& c, WindowEntry&, const nlohmann::json&) -> Reply {
         return nlohmann::ordered_json(c.context.name);
       }},
      {"shell:app.version",
       {},
       [](ShellCore& c, WindowEntry&, const nlohmann::json&) -> Reply {
         return nlohmann::ordered_json(c.context.version);
       }},
      {"shell:app.identifier",
       {},
       [](ShellCore& c, WindowEntry&, const nlohmann::json&) -> Reply {
         return nlohmann::ordered_json(c.context.identifier);
       }},
      {"shell:window.label",
       {},
       [](ShellCore&, WindowEntry& w, const nlohmann::json&) -> Reply {
         return nlohmann::ordered_json(w.label);
       }},
      {"shell:window.title",
       {},
       [](ShellCore&, WindowEntry& w, const nlohmann::json&) -> Reply {
         const char* title = gtk_window_get_title(GTK_WINDOW(w.window));
         // GTK returns null for a window without a title, and a string must not be built from a
         // null pointer.
         return nlohmann::ordered_json(title != nullptr ? title : "");
       }},
      {"shell:window.inner_size",
       {},
       [](ShellCore&, WindowEntry& w, const nlohmann::json&) -> Reply {
         int width = 0;
         int height = 0;
         // GTK counts logical pixels here: at a scale factor of 2, a width of 800 covers 1600
         // device pixels.
         gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
         return nlohmann::ordered_json{{"width", width}, {"height", height}};
       }},
      {"shell:window.is_maximized",
       {},
       [](ShellCore&, WindowEntry& w, const nlohmann::json&) -> Reply {
         return nlohmann::ordered_json(gtk_window_is_maximized(GTK_WINDOW(w.window)) == TRUE);
       }},
      {"shell:window.is_always_on_top",
       {},
       [](ShellCore&, WindowEntry& w, const nlohmann::json&) -> Reply {
         // The GDK window exists only once the widget is realized; until then the answer is false.
         // The state is what the window system reports, which can differ from what was last
         // requested.
         GdkWindow* gdk = gtk_widget_get_window(w.window);
         const bool above =
             gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
         return nlohmann::ordered_json(above);
       }},
      {"shell:window.scale_factor",
       {},
       [](ShellCore&, WindowEntry& w, const nlohmann::json&) -> Reply {
         return nlohmann::ordered_json(gtk_widget_get_scale_factor(w.window));
       }},
      {"shell:window.set_title",
       {{"title", ArgKind::String}},
       [](ShellCore& c, WindowEntry& w, const nlohmann::json& a) -> Reply {
         return from_status(apply_set_title(c, w.label, a.at("title").get<std::string>()));
       }},
      {"shell:window.set_always_on_top",
       {{"enabled", ArgKind::Bool}},
       [](ShellCore& c, WindowEntry& w, const nlohmann::json& a) -> Reply {
         return from_status(apply_set_always_on_top(c, w.label, a.at("enabled").get<bool>()));
       }},
      {"shell:window.close",
       {},
       [](ShellCore& c, WindowEntry& w, const nlohmann::json&) -> Reply {
         return from_status(apply_close(c, w.label));
       }},
  };
  return table;
}

}  // namespace

std::optional<Reply> run_builtin(ShellCore& core, const std::string& label, std::string_view name,
                                 const nlohmann::json& args) {
  // nullopt is not a refusal: it leaves the name to the caller, while every later exit carries a
  // Reply.
  if (!name.starts_with(kBuiltinPrefix)) return std::nullopt;
  const std::string refused = "operation `" + std::string(name) + "` is not allowed";
  if (label != kMainWindow) return Reply(make_error(refused));
  WindowEntry* window = core.find(label);
  if (window == nullptr) return Reply(window_not_found(label).take_error());
  for (const Builtin& builtin : builtins()) {
    if (builtin.name != name) continue;
    // Must come before `run`: without "title", for example, the handler's `at` would throw instead
    // of giving the page a readable error.
    if (auto refusal = check_args(name, builtin.args, args)) return Reply(make_error(*refusal));
    return builtin.run(core, *window, args);
  }
  return Reply(make_error(refused));
}

}  // namespace quire::shell
