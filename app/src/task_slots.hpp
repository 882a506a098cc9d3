#pragma once
// The relays' places in AppState: a relay is started and its handle stored with no wait between,
// and stopped by cancelling it and waiting for its end.

#include <memory>
#include <optional>
#include <string>

#include "quire/feed_health.hpp"
#include "quire/rt/mutex.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::gui {

using TaskSlot = rt::Mutex<std::optional<rt::TaskHandle>>;

// Starts `relay` once `slot` is locked and stores its handle there before anything else can
// run: a cancel of the caller either comes before the relay starts or finds its handle stored,
// where the stop routine cancels and joins it. A handle already there is dropped, which leaves
// its task running.
rt::Task<void> start_relay(TaskSlot& slot, rt::Executor executor, rt::Task<void> relay,
                           rt::OnFailure on_failure);

// Cancels the task in `slot` and waits for its end. The slot stays locked meanwhile, so nobody
// stores a new handle under a task that is still running.
rt::Task<void> stop_relay(TaskSlot& slot);

// The trade relay ended by an exception: one ERROR line, and the connection ends the way a
// closed socket ends it, with why.
rt::OnFailure trade_relay_failed(std::shared_ptr<FeedHealth> health, std::string symbol);

}  // namespace quire::gui
