#include "gtk_shell.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "delivery.hpp"
#include "quire/rt/bell.hpp"
#include "window_resize.hpp"

namespace quire::shell {

Status window_not_found(std::string_view label) {
  return make_error("window `" + std::string(label) + "` not found");
}

Status apply_set_title(ShellCore& core, std::string_view label, const std::string& title) {
  WindowEntry* entry = core.find(label);
  if (entry == nullptr) return window_not_found(label);
  gtk_window_set_title(GTK_WINDOW(entry->window), title.c_str());
  return {};
}

Status apply_set_always_on_top(ShellCore& core, std::string_view label, bool enabled) {
  WindowEntry* entry = core.find(label);
  if (entry == nullptr) return window_not_found(label);
  if (enabled && !core.keep_above_works) return make_error(kKeepAboveRefused);
  gtk_window_set_keep_above(GTK_WINDOW(entry->window), enabled ? TRUE : FALSE);
  return {};
}

Status apply_close(ShellCore& core, std::string_view label) {
  WindowEntry* entry = core.find(label);
  if (entry == nullptr) return window_not_found(label);
  gtk_window_close(GTK_WINDOW(entry->window));
  return {};
}

Status GtkShell::require_window(std::string_view label) const {
  if (!core_->open.running()) return make_error("the application has stopped");
  if (!core_->open.contains(label)) return window_not_found(label);
  return {};
}

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  if (!core_->open.running()) return make_error("the application has stopped");
  // The page parses the payload; text that is not JSON would only fail there, unseen.
  if (!nlohmann::json::accept(payload_json)) {
    return make_error("payload of event `" + std::string(event) + "` is not valid JSON");
  }
  Result<bool> queued = core_->events.push(std::string(event), std::move(payload_json));
  if (!queued) return std::move(queued).take_error();
  if (*queued) wake_delivery(core_);
  return {};
}

void GtkShell::limit_backlog(std::string_view event, std::size_t keep) {
  core_->events.limit_backlog(event, keep);
}

void GtkShell::allow_delay(std::string_view event, std::chrono::milliseconds delay) {
  core_->events.allow_delay(event, delay);
}

bool GtkShell::has_window(std::string_view label) { return core_->open.contains(label); }

// The window operations answer as soon as the window is known to exist: the GTK thread applies
// them in order shortly after, and waiting for it here could deadlock a caller on that thread.
Status GtkShell::set_title(std::string_view label, std::string title) {
  if (auto status = require_window(label); !status) return status;
  on_gtk_thread([core = core_, label = std::string(label), title = std::move(title)] {
    (void)apply_set_title(*core, label, title);
  });
  return {};
}

Status GtkShell::set_always_on_top(std::string_view label, bool enabled) {
  if (auto status = require_window(label); !status) return status;
  // GTK would take the request and nothing would happen: say so instead.
  if (enabled && !core_->keep_above_works) return make_error(kKeepAboveRefused);
  on_gtk_thread([core = core_, label = std::string(label), enabled] {
    (void)apply_set_always_on_top(*core, label, enabled);
  });
  return {};
}

namespace {

// The GTK thread's answer to a resize, for the task that waits for it.
struct ResizeAnswer {
  std::mutex mutex;
  std::optional<Result<int>> value;  // guarded by mutex
  std::shared_ptr<rt::Bell> bell = rt::Bell::make();
};

}  // namespace

rt::Task<Result<int>> GtkShell::resize_by(std::string label, int by) {
  if (auto status = require_window(label); !status) co_return std::move(status).take_error();
  if (core_->open.size_fixed(label)) co_return 0;
  auto answer = std::make_shared<ResizeAnswer>();
  std::function<void(Result<int>)> done = [answer](Result<int> took) {
    {
      std::lock_guard lock(answer->mutex);
      answer->value = std::move(took);
    }
    answer->bell->ring();
  };
  on_gtk_thread([core = core_, label, by, done = std::move(done)]() mutable {
    resize_window_by(core, label, by, std::move(done));
  });
  // A loop that stops before it answers must not hold the caller for ever.
  const auto until = std::chrono::steady_clock::now() + 2 * kResizeSettle;
  for (;;) {
    {
      std::lock_guard lock(answer->mutex);
      if (answer->value) co_return std::move(*answer->value);
    }
    if (std::chrono::steady_clock::now() >= until) {
      co_return make_error("window `" + label + "` did not answer the resize");
    }
    co_await answer->bell->wait_until(until);
  }
}

Status GtkShell::close(std::string_view label) {
  if (auto status = require_window(label); !status) return status;
  on_gtk_thread([core = core_, label = std::string(label)] { (void)apply_close(*core, label); });
  return {};
}

}  // namespace quire::shell
