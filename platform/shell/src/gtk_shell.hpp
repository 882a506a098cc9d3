#pragma once
// The Shell the engine sees: callable from any thread, it checks what it can at once and
// hands the GTK work to the GTK thread without waiting for it; only a resize waits, as a task,
// for what the desktop made of it.

#include <memory>

#include "quire/shell/shell.hpp"
#include "shell_core.hpp"

namespace quire::shell {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  Status emit(std::string_view event, std::string payload_json) override;
  void limit_backlog(std::string_view event, std::size_t keep) override;
  void allow_delay(std::string_view event, std::chrono::milliseconds delay) override;
  bool has_window(std::string_view label) override;
  Status set_title(std::string_view label, std::string title) override;
  Status set_always_on_top(std::string_view label, bool enabled) override;
  Status close(std::string_view label) override;
  rt::Task<Result<int>> resize_by(std::string label, int by) override;

 private:
  Status require_window(std::string_view label) const;

  std::shared_ptr<ShellCore> core_;
};

// The window operations themselves; GTK thread only. Shared with the page's built-in calls.
Status apply_set_title(ShellCore& core, std::string_view label, const std::string& title);
Status apply_set_always_on_top(ShellCore& core, std::string_view label, bool enabled);
Status apply_close(ShellCore& core, std::string_view label);

Status window_not_found(std::string_view label);

}  // namespace quire::shell
