/*
 * Checks the JSON arguments of a named call and runs its handler as a detached task. Dispatch
 * refuses a bad call at once, or passes it to run_call, which turns the handler's value or
 * exception into one Reply for `done`. The typed readers apply the same kind test as the check, so
 * an argument that passed also reads back. The command list has no lock, so commands must all be
 * added before calls arrive on other threads.
 */
#include "quire/shell/commands.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "quire/rt/spawn.hpp"

namespace quire::shell {
namespace {

// 2^64 as a double: the first value a UInt argument cannot hold.
constexpr double kUInt64Limit = 18446744073709551616.0;

bool fits_uint64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return true;
  // An integer built from a signed C++ value is stored as signed even when it is positive, so 5
  // may arrive by this branch.
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0;
  if (value.is_number_float()) {
    // A caller outside JavaScript may hand over 3.0; a fraction, a negative number, a value
    // past the range or NaN never fits.
    const double d = value.get<double>();
    // The upper bound is strict because 18446744073709551615 has no exact double and rounds up to
    // 2^64, which the later cast could not hold.
    return std::isfinite(d) && d >= 0.0 && d < kUInt64Limit && std::trunc(d) == d;
  }
  return false;
}

bool fits_int32(const nlohmann::json& value) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  // Unsigned values come first: read as signed, 18446744073709551615 would become -1 and pass the
  // range test.
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi);
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= lo && v <= hi;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Both limits are exact as doubles, so they can be inclusive: 2147483647.0 fits, 2147483648.0
    // and 1.5 do not.
    return std::isfinite(d) && d >= static_cast<double>(lo) && d <= static_cast<double>(hi) &&
           std::trunc(d) == d;
  }
  return false;
}

bool matches(ArgKind kind, const nlohmann::json& value) {
  switch (kind) {
    case ArgKind::Bool:
      return value.is_boolean();
    case ArgKind::String:
      return value.is_string();
    case ArgKind::UInt:
      return fits_uint64(value);
    case ArgKind::Int:
      return fits_int32(value);
  }
  return false;
}

std::string_view expectation(ArgKind kind) {
  switch (kind) {
    case ArgKind::Bool:
      return "expected a boolean";
    case ArgKind::String:
      return "expected a string";
    case ArgKind::UInt:
      return "expected an integer from 0 to 18446744073709551615";
    case ArgKind::Int:
      return "expected an integer from -2147483648 to 2147483647";
  }
  return "unexpected argument kind";
}

// For example: invalid args `count` for command `load`: expected a string.
std::string invalid_arg(std::string_view command, std::string_view arg, std::string_view why) {
  std::string text = "invalid args `";
  text.append(arg).append("` for command `").append(command).append("`: ").append(why);
  return text;
}

// The argument `name` of `args` when it is there and fits `kind`.
const nlohmann::json* checked_arg(const nlohmann::json& args, std::string_view name, ArgKind kind) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(std::string(name));
  if (it == args.end() || !matches(kind, *it)) return nullptr;
  // Points into `args`, so it is usable only while that object lives unchanged.
  return &*it;
}

// One text covers both an absent argument and one of the wrong kind, since checked_arg answers
// nullptr for either.
Error missing_arg(std::string_view name) {
  return make_error("missing or invalid argument \"" + std::string(name) + "\"");
}

// Parameters are taken by value so that the coroutine owns them after dispatch has returned.
rt::Task<void> run_call(Handler handler, nlohmann::json args, CallContext context,
                        std::function<void(Reply)> done) {
  std::optional<Reply> reply;
  try {
    // The call itself is inside the try as well, so an empty handler ends as an error reply too.
    reply.emplace(co_await handler(std::move(args), std::move(context)));
  } catch (const std::exception& e) {
    // A handler should fail with an error value; a throw must still answer the page.
    reply.emplace(make_error(std::string("command failed: ") + e.what()));
  } catch (...) {
    reply.emplace(make_error("command failed"));
  }
  // Outside the try, so an exception from `done` is not caught here and answered with a second
  // reply.
  done(std::move(*reply));
}

}  // namespace

Result<bool> bool_arg(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = checked_arg(args, name, ArgKind::Bool);
  if (value == nullptr) return missing_arg(name);
  return value->get<bool>();
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = checked_arg(args, name, ArgKind::String);
  if (value == nullptr) return missing_arg(name);
  return value->get<std::string>();
}

Result<std::uint64_t> uint_arg(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = checked_arg(args, name, ArgKind::UInt);
  if (value == nullptr) return missing_arg(name);
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return static_cast<std::uint64_t>(value->get<double>());  // whole and in range: checked
}

Result<std::int32_t> int_arg(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = checked_arg(args, name, ArgKind::Int);
  if (value == nullptr) return missing_arg(name);
  if (value->is_number_float()) return static_cast<std::int32_t>(value->get<double>());  // checked
  return static_cast<std::int32_t>(value->get<std::int64_t>());  // within range: checked
}

std::string reply_text(const nlohmann::ordered_json& value) {
  // The default error handler would throw on invalid UTF-8, and the bridge calls this after
  // run_call's catch blocks are behind it. Non-ASCII text stays as UTF-8 instead of being escaped.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void CommandRegistry::add(Command command) { commands_.push_back(std::move(command)); }

// Reports the first misfit in the order of `wanted`. Keys not listed there are ignored, and a key
// present with a null value gets the wrong-kind text, not the missing one.
std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& wanted,
                                      const nlohmann::json& args) {
  // No arguments at all reads as an empty object; anything else that is not an object cannot
  // carry named arguments.
  if (!args.is_null() && !args.is_object()) {
    return "invalid args for command `" + std::string(command) + "`: expected an object";
  }
  for (const ArgSpec& arg : wanted) {
    if (args.is_null() || !args.contains(arg.name)) {
      return invalid_arg(command, arg.name, "missing required key");
    }
    if (!matches(arg.kind, args.at(arg.name))) {
      return invalid_arg(command, arg.name, expectation(arg.kind));
    }
  }
  return std::nullopt;
}

std::optional<std::string> CommandRegistry::check(std::string_view name,
                                                  const nlohmann::json& args) const {
  const Command* command = find(name);
  if (command == nullptr) {
    return "command `" + std::string(name) + "` not found";
  }
  return check_args(name, command->args, args);
}

void CommandRegistry::dispatch(rt::Executor executor, std::string_view name, nlohmann::json args,
                               CallContext context, std::function<void(Reply)> done) const {
  if (auto refusal = check(name, args)) {
    done(make_error(std::move(*refusal)));
    return;
  }
  // After the check `args` is null or an object, so from here handlers see only objects.
  if (args.is_null()) args = nlohmann::json::object();
  // Not null: the check above has already found this name.
  const Command* command = find(name);
  rt::spawn_detached(
      executor, run_call(command->handler, std::move(args), std::move(context), std::move(done)));
}

// Names match exactly, and the first one registered wins over a later duplicate. The pointer holds
// only until the next add, which may move the list.
const Command* CommandRegistry::find(std::string_view name) const {
  for (const Command& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace quire::shell
