/*
 * Turns calls from the page into calls of the functions in commands and their results into JSON
 * replies. A table pairs the command names with argument kinds and handlers; a handler fetches the
 * state from the shared slot if it needs it, reads its arguments, awaits the command and replies
 * with a value, null or an error. The first check that fails ends the call, so nothing has been
 * changed by then.
 */
#include <optional>
#include <string>
#include <utility>

#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/gui.hpp"
#include "quire/gui/history_commands.hpp"
#include "quire/gui/history_json.hpp"
#include "quire/gui/history_read.hpp"

namespace quire::gui {

namespace {

using nlohmann::json;
using shell::ArgKind;
using shell::bool_arg;
using shell::CallContext;
using shell::int_arg;
using shell::Reply;
using shell::string_arg;
using shell::uint_arg;

// Looked up on every call, not when the commands are made, so the slot may be filled later. The
// result is a shared_ptr copy, which keeps the state alive while a handler is suspended.
Result<std::shared_ptr<AppState>> state_of(const StateSlot& slot) {
  if (!slot || !*slot) return make_error("The application state is not ready");
  return *slot;
}

// For commands that have nothing to tell but success: JSON null when it worked, otherwise the
// command's own error text unchanged.
Reply null_or_error(const Status& status) {
  if (!status) return make_error(status.error());
  return nlohmann::ordered_json(nullptr);
}

// Each handler is a plain function, so that no coroutine frame refers to a lambda's captures.

rt::Task<Reply> on_connect(StateSlot slot, json args, CallContext context) {
  // A missing state is reported before a bad argument, and a bad symbol before a bad depth.
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  auto symbol = string_arg(args, "symbol");
  if (!symbol) co_return std::move(symbol).take_error();
  auto depth = uint_arg(args, "depth");
  if (!depth) co_return std::move(depth).take_error();
  // The reply waits for the whole connect attempt, so an error such as "IBKR connect failed: ..."
  // reaches the caller. Values are not checked here: the command refuses an empty symbol and takes
  // a depth of 0 as 1.
  co_return null_or_error(co_await commands::connect(std::move(context.app), std::move(*state),
                                                     std::move(*symbol), *depth));
}

rt::Task<Reply> on_disconnect(StateSlot slot, json, CallContext context) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  // Gives no status, so the reply is null. It can take a while: the command waits for a connect
  // routine under way before it stops the feeds.
  co_await commands::disconnect(std::move(context.app), std::move(*state));
  co_return nlohmann::ordered_json(nullptr);
}

// Replies at once with null when the subscription already has enough rows; a larger depth may
// resubscribe, and the reply then carries that outcome.
rt::Task<Reply> on_set_depth(StateSlot slot, json args, CallContext context) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  auto depth = uint_arg(args, "depth");
  if (!depth) co_return std::move(depth).take_error();
  co_return null_or_error(
      co_await commands::set_depth(std::move(context.app), std::move(*state), *depth));
}

rt::Task<Reply> on_set_stats_visible(StateSlot slot, json args, CallContext) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  auto visible = bool_arg(args, "visible");
  if (!visible) co_return std::move(visible).take_error();
  co_await commands::set_stats_visible(std::move(*state), *visible);
  co_return nlohmann::ordered_json(nullptr);
}

rt::Task<Reply> on_set_always_on_top(StateSlot slot, json args, CallContext context) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  auto enabled = bool_arg(args, "enabled");
  if (!enabled) co_return std::move(enabled).take_error();
  co_return null_or_error(co_await commands::set_always_on_top(
      std::move(context.app), std::move(context.window), std::move(*state), *enabled));
}

rt::Task<Reply> on_get_state(StateSlot slot, json, CallContext) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  const StatePayload payload = co_await commands::get_state(std::move(*state));
  // Through text and back: a company name with invalid UTF-8 must not make the reply
  // unserialisable.
  co_return nlohmann::ordered_json::parse(to_json_text(to_json(payload)));
}

rt::Task<Reply> on_close_window(StateSlot, json, CallContext context) {
  // Needs no state, so the window can be closed even while the slot is still empty.
  co_return null_or_error(commands::close_window(*context.app, context.window));
}

rt::Task<Reply> on_get_view_options(StateSlot slot, json, CallContext) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  // The first star opens the result, the second the shared_ptr; the local result owns the state
  // for the length of the call.
  co_return commands::view_options(**state);
}

rt::Task<Reply> on_open_history(StateSlot slot, json args, CallContext) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  auto span = int_arg(args, "span_seconds");
  if (!span) co_return std::move(span).take_error();
  auto column = uint_arg(args, "column_ms");
  if (!column) co_return std::move(column).take_error();
  // The span is read as signed and the column as unsigned, and neither is checked for range here.
  Result<HistorySnapshot> snapshot =
      co_await commands::open_history(std::move(*state), *span, *column);
  if (!snapshot) co_return std::move(snapshot).take_error();
  co_return to_json(*snapshot);
}

// Unlike open_history, the caller also names the end of the span. The arguments are read in the
// order end, span, column, and the first bad one is the error reported.
rt::Task<Reply> on_read_history(StateSlot slot, json args, CallContext) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  auto end = uint_arg(args, "end_ms");
  if (!end) co_return std::move(end).take_error();
  auto span = int_arg(args, "span_seconds");
  if (!span) co_return std::move(span).take_error();
  auto column = uint_arg(args, "column_ms");
  if (!column) co_return std::move(column).take_error();
  Result<HistorySnapshot> snapshot =
      co_await commands::read_history(std::move(*state), *end, *span, *column);
  if (!snapshot) co_return std::move(snapshot).take_error();
  co_return to_json(*snapshot);
}

rt::Task<Reply> on_close_history(StateSlot slot, json, CallContext) {
  auto state = state_of(slot);
  if (!state) co_return std::move(state).take_error();
  co_await commands::close_history(std::move(*state));
  co_return nlohmann::ordered_json(nullptr);
}

rt::Task<Reply> on_widen_window(StateSlot, json args, CallContext context) {
  auto by = int_arg(args, "by");
  if (!by) co_return std::move(by).take_error();
  // The command gets a reference to the app; it stays valid across the wait because context is a
  // parameter held in this coroutine's frame. The reply is the number the command gives back, not
  // the one asked for.
  Result<int> took = co_await commands::widen_window(*context.app, context.window, *by);
  if (!took) co_return std::move(took).take_error();
  co_return nlohmann::ordered_json(*took);
}

// The handler is a template argument, so the lambda captures nothing but the slot and one wrapper
// serves handlers with and without arguments.
template <auto Body>
shell::Handler bind(StateSlot slot) {
  // The slot is copied into the handler's by-value parameter, and so into its coroutine frame: the
  // task doesn't depend on this lambda staying alive, and the lambda can be called again.
  return [slot = std::move(slot)](json args, CallContext context) {
    return Body(slot, std::move(args), std::move(context));
  };
}

}  // namespace

// The argument names and kinds listed here must agree with what the handlers read: "depth" is
// declared UInt and read with uint_arg, "by" is Int and read with int_arg. A change to one side
// needs the same change to the other.
std::vector<shell::Command> make_commands(StateSlot slot) {
  std::vector<shell::Command> list;
  list.push_back(
      {"connect", {{"symbol", ArgKind::String}, {"depth", ArgKind::UInt}}, bind<on_connect>(slot)});
  list.push_back({"disconnect", {}, bind<on_disconnect>(slot)});
  list.push_back({"set_depth", {{"depth", ArgKind::UInt}}, bind<on_set_depth>(slot)});
  list.push_back(
      {"set_stats_visible", {{"visible", ArgKind::Bool}}, bind<on_set_stats_visible>(slot)});
  list.push_back(
      {"set_always_on_top", {{"enabled", ArgKind::Bool}}, bind<on_set_always_on_top>(slot)});
  list.push_back({"get_state", {}, bind<on_get_state>(slot)});
  list.push_back({"close_window", {}, bind<on_close_window>(slot)});
  list.push_back({"get_view_options", {}, bind<on_get_view_options>(slot)});
  list.push_back({"open_history",
                  {{"span_seconds", ArgKind::Int}, {"column_ms", ArgKind::UInt}},
                  bind<on_open_history>(slot)});
  list.push_back(
      {"read_history",
       {{"end_ms", ArgKind::UInt}, {"span_seconds", ArgKind::Int}, {"column_ms", ArgKind::UInt}},
       bind<on_read_history>(slot)});
  list.push_back({"close_history", {}, bind<on_close_history>(slot)});
  list.push_back({"widen_window", {{"by", ArgKind::Int}}, bind<on_widen_window>(slot)});
  return list;
}

}  // namespace quire::gui
