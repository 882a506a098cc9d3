#include <utility>

#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"

namespace quire::gui::commands {

// The only place that holds several field locks at once; always in this order, so it cannot
// deadlock against code that takes one lock at a time.
rt::Task<StatePayload> get_state(std::shared_ptr<AppState> state) {
  auto symbol = co_await state->symbol.lock();
  auto connected = co_await state->connected.lock();
  auto depth = co_await state->depth.lock();
  auto ibkr_rows = co_await state->ibkr_rows.lock();
  auto company_info = co_await state->company_info.lock();
  auto stats_visible = co_await state->stats_visible.lock();
  auto always_on_top = co_await state->always_on_top.lock();
  // The guards go in reverse order of locking when the frame ends.
  co_return StatePayload{*symbol,       *connected,     *depth,        *ibkr_rows,
                         *company_info, *stats_visible, *always_on_top};
}

rt::Task<void> set_stats_visible(std::shared_ptr<AppState> state, bool visible) {
  auto field = co_await state->stats_visible.lock();
  *field = visible;
}

rt::Task<Status> set_always_on_top(shell::AppHandle app, std::string window,
                                   std::shared_ptr<AppState> state, bool enabled) {
  {
    auto field = co_await state->always_on_top.lock();
    *field = enabled;
  }
  co_return app->set_always_on_top(window, enabled);
}

Status close_window(shell::Shell& app, std::string_view window) { return app.close(window); }

}  // namespace quire::gui::commands
