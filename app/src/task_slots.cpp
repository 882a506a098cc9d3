/*
 * Starts and stops relay tasks under their slot's lock, and builds the handler that reports a
 * failed trade relay to the log and the feed's health.
 */
#include "task_slots.hpp"

#include <utility>

#include "quire/log.hpp"

namespace quire::gui {

rt::Task<void> start_relay(TaskSlot& slot, rt::Executor executor, rt::Task<void> relay,
                           rt::OnFailure on_failure) {
  auto task = co_await slot.lock();
  *task = rt::spawn(executor, std::move(relay), std::move(on_failure));
}

rt::Task<void> stop_relay(TaskSlot& slot) {
  auto task = co_await slot.lock();
  // The slot is emptied before the join, so a later stop finds nothing and returns at once.
  if (std::optional<rt::TaskHandle> handle = std::exchange(*task, std::nullopt)) {
    handle->cancel();
    co_await handle->join();
  }
}

rt::OnFailure trade_relay_failed(std::shared_ptr<FeedHealth> health, std::string symbol) {
  return [health = std::move(health), symbol = std::move(symbol)](const std::string& error) {
    log::get(log::kGui)->error("Trade relay for {} failed: {}", symbol, error);
    health->ended("the trade relay failed: " + error);
  };
}

}  // namespace quire::gui
