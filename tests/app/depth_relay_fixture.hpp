/*
 * Runs the relay as a task on the engine fixture's run time. Construction makes the channel and
 * the shutdown watch, start() hands their receiving ends to the relay, a test then sends through
 * depth_tx and looks for frames in the recording shell, and stop_and_join() ends the task.
 */
#pragma once
// The depth relay driven through its channel and its shutdown signal, with the engine fixture's
// state and recording shell.

#include <optional>
#include <vector>

#include "quire/gui/relays.hpp"
#include "quire/ibkr.hpp"
#include "relay_fixture.hpp"

namespace quire::test {

class DepthRelay : public EngineTest {
 protected:
  DepthRelay() {
    auto [tx, rx] = rt::channel<DepthUpdate>(ibkr::kChannelCapacity);
    auto [stop, stop_rx] = rt::watch(false);
    depth_tx.emplace(std::move(tx));
    depth_rx.emplace(std::move(rx));
    stop_tx.emplace(std::move(stop));
    shutdown.emplace(std::move(stop_rx));
  }

  void start() {
    // Moves the receiver out of depth_rx, so start() can be called only once per test.
    relay =
        rt::spawn(executor, gui::ibkr_background(shell, state, std::move(*depth_rx), *shutdown, 0));
  }
  void stop_and_join() {
    stop_tx->send(true);
    run(relay.join());
  }
  bool frame_with_count(uint64_t n) {
    return shell->wait_until([n](const std::vector<RecordedEvent>& all) {
      for (const auto& e : all) {
        if (e.name == "depth-update" && e.payload["update_count"] == n) return true;
      }
      return false;
    });
  }

  std::optional<rt::Sender<DepthUpdate>> depth_tx;
  std::optional<rt::Receiver<DepthUpdate>> depth_rx;
  std::optional<rt::WatchSender> stop_tx;
  std::optional<rt::WatchReceiver> shutdown;
  rt::TaskHandle relay;
};

}  // namespace quire::test
