#include "delivery.hpp"

#include <string>
#include <utility>

#include "bridge.hpp"

namespace quire::shell {
namespace {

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
  const std::vector<QueuedEvent> events = core->events.take();
  if (events.empty()) return;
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
