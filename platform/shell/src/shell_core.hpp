#pragma once
// The state the GTK side of the shell shares between its parts. Everything but the
// `OpenLabels` set belongs to the GTK thread.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "quire/shell/application.hpp"
#include "quire/shell/commands.hpp"
#include "quire/shell/event_queue.hpp"
#include "widening.hpp"

namespace quire::shell {

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK (toplevel); removed from the list on destroy
  WebKitWebView* view = nullptr;
  bool page_ready = false;       // its page has loaded: its scripts have run, listeners exist
  bool batch_in_flight = false;  // a batch of events was handed to the page and not yet done
  Widening widening = {};        // what widenings added to its width, to give back
};

// Which windows exist, readable from any thread; and whether the event loop still runs, so
// that work posted after it stopped is refused instead of queued forever.
class OpenLabels {
 public:
  void add(std::string label);
  void remove(std::string_view label);
  bool contains(std::string_view label) const;
  void set_running(bool running);
  bool running() const;
  // Whether the desktop fixes the window's size now (maximised, fullscreen, tiled). The GTK
  // thread keeps it up to date from the window's state changes.
  void set_size_fixed(std::string_view label, bool fixed);
  bool size_fixed(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> labels_;
  std::set<std::string, std::less<>> size_fixed_;
  bool running_ = false;
};

struct ShellCore {
  AppContext context;
  CommandRegistry registry;
  rt::Executor executor;
  LogSink log;
  std::string policy;  // the header sent with every HTML page
  GMainLoop* loop = nullptr;
  // Whether the display lets a window keep itself above the others: X11 does; a Wayland
  // compositor decides that alone. Set once before any command runs.
  bool keep_above_works = true;
  std::vector<WindowEntry> windows;  // GTK thread only
  OpenLabels open;
  EventQueue events;                           // any thread
  EventQueue::Clock::time_point last_batch{};  // when the last batch was handed to the pages
  // A delivery held back by the spacing between batches or by events allowed to wait, and
  // when it is due.
  guint delivery_timer = 0;
  EventQueue::Clock::time_point delivery_timer_due{};

  WindowEntry* find(std::string_view label);
  void write_log(LogLevel level, std::string_view message) const;
};

// What the user is told when the display cannot keep a window above the others.
inline constexpr const char* kKeepAboveRefused =
    "this desktop (Wayland) does not let a program keep its window above others: use "
    "\"Always on Top\" in the window menu (Alt+Space) instead";

// Queues `fn` on the GTK thread's main context. Always queued, never run inline: a worker
// that happens to win the context before the loop starts must not run GTK code itself.
void on_gtk_thread(std::function<void()> fn);

}  // namespace quire::shell
