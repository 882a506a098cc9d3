/*
 * Keeps the label sets that any thread may query under a lock, looks up window entries for the GTK
 * thread, and carries work over to that thread. A posted job is moved to the heap, run once by the
 * main loop and then freed by its source.
 */
#include "shell_core.hpp"

#include <memory>

namespace quire::shell {

void OpenLabels::add(std::string label) {
  std::lock_guard lock(mutex_);
  labels_.insert(std::move(label));
}

void OpenLabels::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = labels_.find(label); it != labels_.end()) labels_.erase(it);
}

bool OpenLabels::contains(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Once the loop is marked stopped, no label counts as open, even if it was never removed.
  return running_ && labels_.find(label) != labels_.end();
}

void OpenLabels::set_running(bool running) {
  std::lock_guard lock(mutex_);
  running_ = running;
}

bool OpenLabels::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void OpenLabels::set_size_fixed(std::string_view label, bool fixed) {
  std::lock_guard lock(mutex_);
  auto it = size_fixed_.find(label);
  if (fixed && it == size_fixed_.end()) size_fixed_.emplace(label);
  if (!fixed && it != size_fixed_.end()) size_fixed_.erase(it);
}

bool OpenLabels::size_fixed(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return size_fixed_.find(label) != size_fixed_.end();
}

// The pointer goes stale when `windows` grows or shrinks, so look the label up again in each
// callback.
WindowEntry* ShellCore::find(std::string_view label) {
  for (WindowEntry& entry : windows) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

void ShellCore::write_log(LogLevel level, std::string_view message) const {
  if (log) log(level, "quire::shell", message);
}

namespace {

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { std::unique_ptr<Job> owned(static_cast<Job*>(data)); }

}  // namespace

void on_gtk_thread(std::function<void()> fn) {
  auto job = std::make_unique<Job>(std::move(fn));
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where steady GTK work could hold the job back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns the job from here and frees it even if it is destroyed before running.
  g_source_set_callback(source, run_job, job.release(), free_job);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace quire::shell
