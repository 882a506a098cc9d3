#include "window.hpp"

#include <string>

#include "bridge.hpp"
#include "delivery.hpp"
#include "gobject_ptr.hpp"
#include "lockdown.hpp"
#include "page_debug.hpp"
#include "page_switches.hpp"

namespace quire::shell {
namespace {

constexpr int kIconSide = 32;

// Half of this is how long the caret stays on or off: about twelve hours, a steady caret.
constexpr int kSteadyCaretBlinkMs = 24 * 60 * 60 * 1000;

// A blinking caret makes WebKit render the page twice a second while a text field has the
// focus, which is nearly all that an idle window costs. A steady caret costs nothing. The
// blink is not turned off instead: WebKit then repaints the caret on every display frame.
void steady_caret() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kSteadyCaretBlinkMs,
               nullptr);
}

void set_icon(ShellCore& core, GtkWindow* window) {
  const auto& rgba = core.context.icon_rgba;
  if (rgba.size() != std::size_t(kIconSide) * kIconSide * 4) {
    if (!rgba.empty()) core.write_log(LogLevel::Warn, "window icon is not 32x32 RGBA; ignored");
    return;
  }
  // The bytes live in the executable for the whole run: no copy needed.
  g_autoptr(GBytes) bytes = g_bytes_new_static(rgba.data(), rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                          kIconSide, kIconSide, kIconSide * 4);
  gtk_window_set_icon(window, pixbuf);
}

struct DestroyBinding {
  std::shared_ptr<ShellCore> core;
  std::string label;
};

void on_destroy(GtkWidget*, gpointer data) {
  auto& binding = *static_cast<DestroyBinding*>(data);
  ShellCore& core = *binding.core;
  core.open.remove(binding.label);
  std::erase_if(core.windows, [&](const WindowEntry& e) { return e.label == binding.label; });
  if (core.windows.empty() && core.loop != nullptr) g_main_loop_quit(core.loop);
}

void free_destroy_binding(gpointer data, GClosure*) {
  std::unique_ptr<DestroyBinding> owned(static_cast<DestroyBinding*>(data));
}

// The states in which the desktop decides the window's size, not the program.
constexpr int kSizeFixingStates = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                  GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_LEFT_TILED |
                                  GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_TOP_TILED |
                                  GDK_WINDOW_STATE_BOTTOM_TILED;

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& binding = *static_cast<DestroyBinding*>(data);
  binding.core->open.set_size_fixed(binding.label,
                                    (event->new_window_state & kSizeFixingStates) != 0);
  return FALSE;
}

}  // namespace

WindowEntry& create_window(const std::shared_ptr<ShellCore>& core, AppHandle app,
                           WebKitWebContext* context, const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_icon(*core, GTK_WINDOW(window));
  steady_caret();

  auto manager = adopt(webkit_user_content_manager_new());
  install_bridge(core, std::move(app), manager.get(), config.label);

  auto settings = adopt(webkit_settings_new_with_settings(
      // Software rendering: compositing costs ~90 MB in the web process for no visible gain.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      nullptr));
  if (const auto debug = page_debug_script())
    enable_page_debug(manager.get(), settings.get(), *debug);
  // The view sinks its floating reference into the window when added.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager.get(), "settings",
                                            settings.get(), nullptr));
  lock_down(*core, view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto binding = std::make_unique<DestroyBinding>(DestroyBinding{core, config.label});
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), binding.release(),
                        free_destroy_binding, GConnectFlags(0));

  auto state_binding = std::make_unique<DestroyBinding>(DestroyBinding{core, config.label});
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state),
                        state_binding.release(), free_destroy_binding, GConnectFlags(0));

  core->windows.push_back(WindowEntry{config.label, window, view});
  watch_page_loads(core, core->windows.back());
  core->open.add(config.label);
  webkit_web_view_load_uri(view, config.url.c_str());
  return core->windows.back();
}

}  // namespace quire::shell
