#pragma once
// The two tasks of a live connection that carry feed messages to the page.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quire/book.hpp"
#include "quire/feed_health.hpp"
#include "quire/ibkr.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/watch.hpp"
#include "quire/shell/shell.hpp"

namespace quire::gui {

struct AppState;

// How often the depth relay may draw a frame.
inline constexpr std::chrono::milliseconds kFramePeriod{100};

// The largest "depth-update" text the relay sends. It follows from what the feed accepts
// (ibkr::kMaxDepthRows rows per side, market makers of ibkr::kMaxVenueBytes): at worst
// every row is a level of its own and a pair of its level, every number takes its longest
// form and every byte of a name its six-byte JSON escape. A book the feed filled never comes
// near; a larger frame means the book was filled some other way, and it is not sent.
namespace frame_bytes {
inline constexpr std::size_t kFigures = 512;  // the nine figures after "asks", keys included
inline constexpr std::size_t kLevel = 96;     // {"price":..,"total_size":..,"exchanges":[]},
inline constexpr std::size_t kPair = 32 + 6 * ibkr::kMaxVenueBytes;  // ["name",size],
inline constexpr std::size_t kSide =
    16 + static_cast<std::size_t>(ibkr::kMaxDepthRows) * (kLevel + kPair);
}  // namespace frame_bytes
inline constexpr std::size_t kMaxDepthFrameBytes = frame_bytes::kFigures + 2 * frame_bytes::kSide;

// Applies every depth change to the book and, on a 100 ms beat and only when the book or the
// display depth changed, emits one "depth-update" frame. Ends on the shutdown signal (with an
// INFO line), on the end of the depth stream (marking the state disconnected and emitting
// "connection-status"), or on cancellation (silently). With `health`, a change of whether the
// data is current goes to the page as "feed-status" on the next beat, and the end of the stream
// is followed by one saying why; with --reconnect the end starts a reconnect, and a stream the
// gateway dropped while the connection stays is asked for again alone (start_renewing), unless
// a stop or another reconnect came since the connection began with `epoch`
// (AppState::connection_epoch).
rt::Task<void> ibkr_background(shell::AppHandle app, std::shared_ptr<AppState> state,
                               rt::Receiver<DepthUpdate> depth_rx, rt::WatchReceiver shutdown,
                               uint64_t epoch, std::shared_ptr<FeedHealth> health = nullptr);

// Emits one "trade-update" per trade, in arrival order, and with `state` records it in the
// history, judged against the book as it stands. Ends silently on the shutdown signal, once the
// trade stream ended and every queued trade went out, or on cancellation.
rt::Task<void> ibkr_trades_background(shell::AppHandle app,
                                      rt::Receiver<ibkr::TradeUpdate> trade_rx,
                                      rt::WatchReceiver shutdown,
                                      std::shared_ptr<AppState> state = nullptr);

}  // namespace quire::gui
