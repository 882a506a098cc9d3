#pragma once
// The shell's own operations that a page may call through invoke, named "shell:<group>.<op>".
// The main window (kMainWindow) is granted the read-only queries plus three window operations
// (close, set always-on-top, set title); every other "shell:" name, and any of them from
// another window, is refused.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quire/shell/commands.hpp"
#include "shell_core.hpp"

namespace quire::shell {

inline constexpr std::string_view kBuiltinPrefix = "shell:";

// nullopt when `name` is not a shell operation (then it is a command of the registry).
std::optional<Reply> run_builtin(ShellCore& core, const std::string& label, std::string_view name,
                                 const nlohmann::json& args);

}  // namespace quire::shell
