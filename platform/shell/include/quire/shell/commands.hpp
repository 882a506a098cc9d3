#pragma once
// Named commands of the page: a JSON object of arguments in, a JSON reply or an error text out.
// The registry checks the arguments before a body runs and runs every call as its own task.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quire/result.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/shell.hpp"

namespace quire::shell {

enum class ArgKind {
  Bool,    // JSON true/false
  String,  // JSON string
  UInt,    // JSON integer from 0 to 2^64 - 1
  Int,     // JSON integer from -2^31 to 2^31 - 1
};

struct ArgSpec {
  std::string name;
  ArgKind kind;
};

struct CallContext {
  AppHandle app;
  std::string window;  // label of the window whose page sent the call
};

// A JSON value (null when none) or an error text. Objects keep their keys in the order they
// were written, so a reply reaches the page in its declared order.
using Reply = Result<nlohmann::ordered_json>;
using Handler = std::function<rt::Task<Reply>(nlohmann::json args, CallContext context)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Handler handler;
};

// The refusal text for `args` against `wanted`, or nullopt when they fit. Null `args` reads as
// an empty object.
std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& wanted,
                                      const nlohmann::json& args);

// One argument read by its kind, under the rules check_args applies. A body behind the registry
// gets a checked object; these also refuse a direct call that skipped it, with an error text
// naming the argument.
Result<bool> bool_arg(const nlohmann::json& args, std::string_view name);
Result<std::string> string_arg(const nlohmann::json& args, std::string_view name);
Result<std::uint64_t> uint_arg(const nlohmann::json& args, std::string_view name);
Result<std::int32_t> int_arg(const nlohmann::json& args, std::string_view name);

// The text a successful reply reaches the page as: compact, invalid UTF-8 replaced by U+FFFD.
std::string reply_text(const nlohmann::ordered_json& value);

class CommandRegistry {
 public:
  void add(Command command);
  // The error text for a call that must be refused (unknown name, missing argument, wrong
  // type or range), naming the command and the argument; nullopt when the call may run.
  std::optional<std::string> check(std::string_view name, const nlohmann::json& args) const;
  // Checks, then runs the handler as its own task on `executor`. `done` receives the reply
  // on a worker thread (or at once, on the caller's thread, when the call is refused).
  void dispatch(rt::Executor executor, std::string_view name, nlohmann::json args,
                CallContext context, std::function<void(Reply)> done) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  const Command* find(std::string_view name) const;

  std::vector<Command> commands_;
};

}  // namespace quire::shell
