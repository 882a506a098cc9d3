#pragma once
// A window shell that records what the engine asks of it, for tests without a display.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quire/shell/shell.hpp"

namespace quire::test {

struct RecordedEvent {
  std::string name;
  std::string text;                // the payload as sent
  nlohmann::ordered_json payload;  // parsed, keys in the order they were written
};

class FakeShell : public shell::Shell {
 public:
  // A new shell has one open window, "main"; operations on other labels fail.
  FakeShell() { windows_.insert("main"); }

  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(m_);
    if (throw_on_ == event) throw std::runtime_error("the shell broke on " + throw_on_);
    events_.push_back({std::string(event), payload_json,
                       nlohmann::ordered_json::parse(payload_json, nullptr, false)});
    cv_.notify_all();
    if (fail_emit_ || refused_.contains(std::string(event))) return make_error("emit refused");
    return {};
  }

  // Only the declared limit is stored, the latest one per event; the recorded events are not
  // trimmed to it.
  void limit_backlog(std::string_view event, std::size_t keep) override {
    std::lock_guard lock(m_);
    backlog_limits_[std::string(event)] = keep;
  }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(m_);
    return windows_.contains(std::string(label));
  }

  Status set_title(std::string_view label, std::string title) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(m_);
      if (!windows_.contains(std::string(label)))
        return make_error("no window " + std::string(label));
      titles_.push_back(title);
      hook = std::exchange(title_hook_, nullptr);
    }
    if (hook) hook();
    return {};
  }

  Status set_always_on_top(std::string_view label, bool enabled) override {
    std::lock_guard lock(m_);
    if (fail_window_ops_) return make_error("window operation refused");
    if (!windows_.contains(std::string(label)))
      return make_error("no window " + std::string(label));
    on_top_[std::string(label)] = enabled;
    return {};
  }

  Status close(std::string_view label) override {
    std::lock_guard lock(m_);
    if (fail_window_ops_) return make_error("window operation refused");
    // erase returns how many labels it removed, so closing the same window twice fails the second
    // time.
    if (!windows_.erase(std::string(label))) return make_error("no window " + std::string(label));
    closed_.push_back(std::string(label));
    return {};
  }

  rt::Task<Result<int>> resize_by(std::string label, int by) override {
    co_return resize_now(label, by);
  }

  // --- test controls and records ---

  void remove_window(const std::string& label) {
    std::lock_guard lock(m_);
    windows_.erase(label);
  }
  void fail_window_ops(bool fail) {
    std::lock_guard lock(m_);
    fail_window_ops_ = fail;
  }
  // Emitting `event` throws from now on, as a fault in the code under the emit would.
  void throw_on_emit(std::string event) {
    std::lock_guard lock(m_);
    throw_on_ = std::move(event);
  }
  // As a maximised, fullscreen or tiled window: resize_by takes nothing.
  void fix_size(bool fixed) {
    std::lock_guard lock(m_);
    size_fixed_ = fixed;
  }
  // As a desktop that lets a widening take at most `pixels`.
  void cap_widening(int pixels) {
    std::lock_guard lock(m_);
    widening_cap_ = pixels;
  }
  // Every width change resize_by asked for, in order.
  std::vector<int> resizes() const {
    std::lock_guard lock(m_);
    return resizes_;
  }
  void fail_emit(bool fail) {
    std::lock_guard lock(m_);
    fail_emit_ = fail;
  }
  // Runs `hook` in the next set_title, on the caller's thread, once: a way to act at that point
  // of a routine.
  void on_next_title(std::function<void()> hook) {
    std::lock_guard lock(m_);
    title_hook_ = std::move(hook);
  }
  // Refuses events named `event` only, recording them as any other.
  void refuse(std::string event) {
    std::lock_guard lock(m_);
    refused_.insert(std::move(event));
  }

  // Returns a copy, so the caller can go through it without the lock while more events arrive.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  std::vector<RecordedEvent> events(std::string_view name) const {
    std::lock_guard lock(m_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::size_t count(std::string_view name) const { return events(name).size(); }
  // The backlog limit declared for `event`, if any.
  std::optional<std::size_t> backlog_limit(const std::string& event) const {
    std::lock_guard lock(m_);
    auto it = backlog_limits_.find(event);
    if (it == backlog_limits_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(m_);
    return titles_;
  }
  std::vector<std::string> closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }
  // nullopt means the flag was never set for this label, which differs from set to false. The
  // value outlasts the window.
  std::optional<bool> on_top(const std::string& label) const {
    std::lock_guard lock(m_);
    auto it = on_top_.find(label);
    if (it == on_top_.end()) return std::nullopt;
    return it->second;
  }
  // Forgets events and titles only. Windows, closed labels, on-top flags, backlog limits and the
  // failure switches stay as they are.
  void clear() {
    std::lock_guard lock(m_);
    events_.clear();
    titles_.clear();
  }

  // Waits until `done` holds for the recorded events; false if it still does not after
  // `limit`. The limit only keeps a broken build from hanging the suite.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_);
    // `done` runs with the mutex held, so it must look only at the vector it is given: calling
    // events() or count() from inside would lock the same non-recursive mutex again. It is checked
    // once before any waiting, so events already recorded count.
    return cv_.wait_for(lock, limit, [&] { return done(events_); });
  }
  bool wait_for_count(std::string_view name, std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_until(
        [&](const std::vector<RecordedEvent>& all) {
          std::size_t c = 0;
          for (const auto& e : all) c += e.name == name;
          // At least `n`, counted since the last clear(); extra events do not make the wait fail.
          return c >= n;
        },
        limit);
  }

 private:
  Result<int> resize_now(const std::string& label, int by) {
    std::lock_guard lock(m_);
    if (fail_window_ops_) return make_error("window operation refused");
    if (!windows_.contains(label)) return make_error("no window " + label);
    if (size_fixed_) return 0;
    resizes_.push_back(by);
    return by > 0 ? std::min(by, widening_cap_) : by;
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::set<std::string> windows_;
  std::vector<std::string> titles_;
  std::vector<std::string> closed_;
  std::map<std::string, bool> on_top_;
  std::map<std::string, std::size_t> backlog_limits_;
  bool fail_window_ops_ = false;
  bool fail_emit_ = false;
  std::set<std::string> refused_;
  std::function<void()> title_hook_;
  std::string throw_on_;
  bool size_fixed_ = false;
  std::vector<int> resizes_;
  int widening_cap_ = std::numeric_limits<int>::max();
};

}  // namespace quire::test
