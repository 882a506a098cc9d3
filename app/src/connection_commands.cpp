#include <utility>

#include "context.hpp"
#include "page_events.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/connection.hpp"
#include "quire/gui/payloads.hpp"

namespace quire::gui::commands {

namespace {

std::size_t at_least_one(std::uint64_t depth) {
  return depth == 0 ? std::size_t{1} : static_cast<std::size_t>(depth);
}

}  // namespace

rt::Task<Status> connect(shell::AppHandle app, std::shared_ptr<AppState> state, std::string symbol,
                         std::uint64_t depth) {
  std::string normalized = normalize_symbol(symbol);
  if (normalized.empty()) co_return make_error("Symbol cannot be empty");
  {
    auto field = co_await state->depth.lock();
    *field = at_least_one(depth);
  }
  co_await stop_reconnecting(*state);
  co_return co_await connect_inner(std::move(app), std::move(state), std::move(normalized));
}

rt::Task<void> disconnect(shell::AppHandle app, std::shared_ptr<AppState> state) {
  co_await stop_reconnecting(*state);
  {
    // After a connect routine under way (the user's own, the auto-connect, a depth change's),
    // not beside it: the later command wins, and one that is still reaching the gateway would
    // otherwise store its relays after this stop.
    auto connect_guard = co_await state->connect_lock.lock();
    co_await disconnect_inner(state);
  }
  // The stop routine leaves both fields alone: these are the values of the connection just
  // stopped.
  std::optional<std::string> symbol = co_await current_symbol(*state);
  int32_t rows = 0;
  {
    auto field = co_await state->ibkr_rows.lock();
    rows = *field;
  }
  PageEvents page(*app, "disconnect command");
  page.emit(kEventConnectionStatus,
            to_json_text(to_json(ConnectionStatusPayload{false, std::move(symbol), rows})));
  if (app->has_window(kMainWindow)) (void)app->set_title(kMainWindow, std::string(kProductName));
}

rt::Task<Status> set_depth(shell::AppHandle app, std::shared_ptr<AppState> state,
                           std::uint64_t depth) {
  const std::size_t display_depth = at_least_one(depth);
  {
    auto field = co_await state->depth.lock();
    *field = display_depth;
  }
  state->depth_changed.store(true);

  const int32_t wanted = depth_as_rows(display_depth);
  int32_t rows_now = 0;
  {
    auto rows = co_await state->ibkr_rows.lock();
    rows_now = *rows;
  }
  // The subscription already delivers enough rows, or as many as the gateway sends.
  if (rows_now >= wanted) co_return Status{};
  if (std::optional<std::string> known = co_await current_symbol(*state)) {
    const std::optional<int32_t> cap = state->row_caps->cap(*known);
    if (cap && rows_now >= *cap) co_return Status{};
  }
  {
    // Room for a few more rows than shown; wraps like any 32-bit sum instead of overflowing.
    auto rows = co_await state->ibkr_rows.lock();
    *rows = static_cast<int32_t>(static_cast<uint32_t>(wanted) + 5U);
  }
  std::optional<std::string> symbol = co_await current_symbol(*state);
  if (!symbol) co_return Status{};
  // Resubscribes with enough rows, on the live connection when there is one; the final row
  // count is the connect routine's. The live connection keeps its relays' say over reconnects,
  // for renew_depth may well leave them running (a later move needs no more rows); with none,
  // renew_depth connects anew and replaces what a reconnect would have done.
  co_return co_await renew_depth(std::move(app), std::move(state), std::move(*symbol));
}

}  // namespace quire::gui::commands
