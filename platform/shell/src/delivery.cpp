#include "delivery.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "bridge.hpp"

namespace quire::shell {
namespace {

// Every batch costs the page a style, layout and paint of its own, whatever it holds. Batches
// at least this far apart let a busy tape share one rendering per ladder beat instead of one
// per trade; a lone event after a quiet spell still goes at once. Half the depth relay's
// 100 ms beat keeps the tape's added delay well below what the eye notices on a ladder that
// itself moves ten times a second.
constexpr EventQueue::Clock::duration kBatchSpacing = std::chrono::milliseconds(50);

struct PageBinding {
  std::shared_ptr<ShellCore> core;
  std::string label;
};

void free_page_binding(gpointer data, GClosure*) {
  std::unique_ptr<PageBinding> owned(static_cast<PageBinding*>(data));
}

// The page's listeners are registered by its scripts, which have all run once the load has
// finished. A new load (a reload) starts a new page without listeners.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& binding = *static_cast<PageBinding*>(data);
  WindowEntry* entry = binding.core->find(binding.label);
  if (entry == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) {
    entry->page_ready = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    entry->page_ready = true;
    deliver_pending(binding.core);
  }
}

void on_batch_handled(const std::shared_ptr<ShellCore>& core, const std::string& label) {
  WindowEntry* entry = core->find(label);
  if (entry == nullptr) return;
  entry->batch_in_flight = false;
  deliver_pending(core);
}

gboolean on_delivery_timer(gpointer data) {
  if (auto core = static_cast<std::weak_ptr<ShellCore>*>(data)->lock()) {
    core->delivery_timer = 0;
    deliver_pending(core);
  }
  return G_SOURCE_REMOVE;
}

void free_weak_core(gpointer data) {
  std::unique_ptr<std::weak_ptr<ShellCore>> owned(static_cast<std::weak_ptr<ShellCore>*>(data));
}

// Makes sure one delivery is scheduled no later than `at`.
void schedule_delivery(const std::shared_ptr<ShellCore>& core, EventQueue::Clock::time_point at,
                       EventQueue::Clock::time_point now) {
  if (core->delivery_timer != 0) {
    if (core->delivery_timer_due <= at) return;
    g_source_remove(core->delivery_timer);
    core->delivery_timer = 0;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now);
  auto weak = std::make_unique<std::weak_ptr<ShellCore>>(core);
  core->delivery_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
                                            on_delivery_timer, weak.release(), free_weak_core);
  core->delivery_timer_due = at;
}

}  // namespace

void watch_page_loads(const std::shared_ptr<ShellCore>& core, const WindowEntry& entry) {
  auto binding = std::make_unique<PageBinding>(PageBinding{core, entry.label});
  g_signal_connect_data(entry.view, "load-changed", G_CALLBACK(on_load_changed), binding.release(),
                        free_page_binding, GConnectFlags(0));
}

void deliver_pending(const std::shared_ptr<ShellCore>& core) {
  // One batch in flight per page: what arrives meanwhile waits in the queue, where the backlog
  // limits apply, instead of piling up in the page's process.
  if (core->windows.empty()) return;
  for (const WindowEntry& entry : core->windows) {
    if (!entry.page_ready || entry.batch_in_flight) return;
  }
  // What waits goes when it is due and the last batch is far enough behind; otherwise a
  // delivery is scheduled for when it may.
  const EventQueue::Clock::time_point now = EventQueue::Clock::now();
  EventQueue::Taken taken = core->events.take_due(now, core->last_batch + kBatchSpacing);
  if (taken.retry_at) schedule_delivery(core, *taken.retry_at, now);
  const std::vector<QueuedEvent> events = std::move(taken.events);
  if (events.empty()) return;
  core->last_batch = now;
  const std::string batch = compose_batch(events);
  for (WindowEntry& entry : core->windows) {
    entry.batch_in_flight = true;
    deliver_batch(entry.view, batch,
                  [core, label = entry.label] { on_batch_handled(core, label); });
  }
}

void wake_delivery(const std::shared_ptr<ShellCore>& core) {
  on_gtk_thread([core] { deliver_pending(core); });
}

}  // namespace quire::shell
