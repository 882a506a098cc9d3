#include "window_resize.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "gtk_shell.hpp"
#include "widening.hpp"

namespace quire::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that the answer follows the desktop's closely; the timer runs only while a
// resize waits for it.
constexpr guint kResizeLookMs = 20;

// One resize waiting for the desktop.
struct ResizeWatch {
  std::shared_ptr<ShellCore> core;
  std::string label;
  int32_t from = 0;  // the width before
  int32_t to = 0;    // the width asked for
  Clock::time_point until;
  std::function<void(Result<int>)> done;
};

int32_t width_of(WindowEntry& entry) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(entry.window), &width, &height);
  return width;
}

gboolean look(gpointer data) {
  ResizeWatch& watch = *static_cast<ResizeWatch*>(data);
  WindowEntry* entry = watch.core->find(watch.label);
  if (entry == nullptr) {
    watch.done(window_not_found(watch.label).take_error());
    return G_SOURCE_REMOVE;
  }
  const int32_t now = width_of(*entry);
  if (now == watch.from && Clock::now() < watch.until) return G_SOURCE_CONTINUE;
  // What the window took, in the direction asked: a drag by the user at the same moment is not
  // the desktop's answer.
  const int64_t took = int64_t{now} - watch.from;
  const int64_t asked = int64_t{watch.to} - watch.from;
  watch.done(static_cast<int>(asked > 0 ? std::clamp<int64_t>(took, 0, asked)
                                        : std::clamp<int64_t>(took, asked, 0)));
  return G_SOURCE_REMOVE;
}

void free_watch(gpointer data) {
  std::unique_ptr<ResizeWatch> owned(static_cast<ResizeWatch*>(data));
}

}  // namespace

void resize_window_by(std::shared_ptr<ShellCore> core, std::string label, int by,
                      std::function<void(Result<int>)> done) {
  WindowEntry* entry = core->find(label);
  if (entry == nullptr) {
    done(window_not_found(label).take_error());
    return;
  }
  // The state may have changed since the request was taken: a fixed size stays as it is.
  if (by == 0 || core->open.size_fixed(label)) {
    done(0);
    return;
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(entry->window), &width, &height);
  const int32_t back =
      static_cast<int32_t>(std::min<int64_t>(-int64_t{by}, std::numeric_limits<int32_t>::max()));
  const int32_t target =
      by > 0 ? widen(entry->widening, width, by) : give_back(entry->widening, width, back);
  if (target == width) {
    done(0);
    return;
  }
  gtk_window_resize(GTK_WINDOW(entry->window), target, height);
  auto watch =
      std::make_unique<ResizeWatch>(ResizeWatch{std::move(core), std::move(label), width, target,
                                                Clock::now() + kResizeSettle, std::move(done)});
  g_timeout_add_full(G_PRIORITY_DEFAULT, kResizeLookMs, look, watch.release(), free_watch);
}

}  // namespace quire::shell
