/*
 * Broadcasts one bool from a sender to its receivers through a state block they share. A send
 * overwrites the value and raises a version number; a receiver compares that number with the one
 * it last saw, so several sends between two looks show up as one change. Receivers can poll, await
 * a change in a coroutine, or attach a bell that rings on send and close. Value and versions are
 * compared and updated under the state's mutex, while bells ring outside it.
 */
#include "quire/rt/watch.hpp"

#include <mutex>
#include <vector>

namespace quire::rt {
namespace detail {

struct WatchState {
  explicit WatchState(bool v) : value(v) {}
  // Guards the fields below and also the receivers' seen counters, which live outside this struct.
  std::mutex m;
  bool value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  WaitQueue waiters;
  // Weak: a receiver that goes away must not keep its bell ringing for nobody.
  std::vector<std::weak_ptr<Bell>> bells;
};

namespace {

// Called with the state locked; the bells are rung after the lock is released.
std::vector<std::shared_ptr<Bell>> live_bells(WatchState& s) {
  std::vector<std::shared_ptr<Bell>> out;
  out.reserve(s.bells.size());
  for (auto& w : s.bells) {
    if (auto b = w.lock()) out.push_back(std::move(b));
  }
  return out;
}

Task<bool> wait_changed(std::shared_ptr<WatchState> s, std::shared_ptr<std::uint64_t> seen) {
  if (!s) co_return false;
  for (;;) {
    ParkedPtr p;
    {
      std::lock_guard lock(s->m);
      // Tested before sender_alive, so a value sent just before close is still reported: with
      // version 1 and seen 0 the first wait gives true, the next false.
      if (s->version != *seen) {
        *seen = s->version;
        co_return true;
      }
      if (!s->sender_alive) co_return false;
      p = make_parked();
      // Queued under the same lock as the tests above, so a send or close cannot fall between them
      // and find no waiter.
      s->waiters.push(p);
    }
    co_await park(std::move(p));
  }
}

}  // namespace
}  // namespace detail

// The counter is on the heap because a task from changed() shares it and may still update it after
// this receiver has moved or gone.
WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchState> s, std::uint64_t seen)
    : state_(std::move(s)), seen_(std::make_shared<std::uint64_t>(seen)) {}

// The copy starts at the same seen version but counts on its own, so a change consumed by one is
// still pending for the other.
WatchReceiver::WatchReceiver(const WatchReceiver& other) : state_(other.state_) {
  std::uint64_t seen = 0;
  if (state_ && other.seen_) {
    std::lock_guard lock(state_->m);
    seen = *other.seen_;
  }
  seen_ = std::make_shared<std::uint64_t>(seen);
}

WatchReceiver& WatchReceiver::operator=(const WatchReceiver& other) {
  if (this != &other) *this = WatchReceiver(other);
  return *this;
}

// A moved-from receiver behaves as one whose sender is gone: false, Closed, no wait.

bool WatchReceiver::borrow() const {
  if (!state_) return false;
  std::lock_guard lock(state_->m);
  return state_->value;
}

Task<bool> WatchReceiver::changed() { return detail::wait_changed(state_, seen_); }

WatchPoll WatchReceiver::poll() {
  if (!state_) return WatchPoll::Closed;
  std::lock_guard lock(state_->m);
  if (state_->version != *seen_) {
    *seen_ = state_->version;
    return WatchPoll::Changed;
  }
  return state_->sender_alive ? WatchPoll::Unchanged : WatchPoll::Closed;
}

void WatchReceiver::attach(std::shared_ptr<Bell> bell) {
  if (!bell) return;
  if (!state_) {
    bell->ring();
    return;
  }
  bool ring_now = false;
  {
    std::lock_guard lock(state_->m);
    // live_bells skips expired bells without removing them, so this is where the list shrinks.
    std::erase_if(state_->bells, [](const std::weak_ptr<Bell>& w) { return w.expired(); });
    state_->bells.push_back(bell);
    // Something already pending must not wait for the next ring to be noticed.
    ring_now = state_->version != *seen_ || !state_->sender_alive;
  }
  if (ring_now) bell->ring();
}

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WatchSender::~WatchSender() { close(); }

void WatchSender::close() {
  if (!state_) return;
  std::vector<std::shared_ptr<Bell>> bells;
  {
    std::lock_guard lock(state_->m);
    state_->sender_alive = false;
    state_->waiters.wake_all();
    bells = detail::live_bells(*state_);
  }
  for (auto& b : bells) b->ring();
  // Dropped last, with the lock released, because this may be the final reference and destroy the
  // mutex.
  state_.reset();
}

void WatchSender::send(bool value) {
  if (!state_) return;
  std::vector<std::shared_ptr<Bell>> bells;
  {
    std::lock_guard lock(state_->m);
    state_->value = value;
    // Raised even when the value stays the same, so sending true twice still counts as a change
    // each time.
    ++state_->version;
    state_->waiters.wake_all();
    bells = detail::live_bells(*state_);
  }
  for (auto& b : bells) b->ring();
}

WatchReceiver WatchSender::subscribe() const {
  if (!state_) return WatchReceiver(nullptr, 0);
  std::lock_guard lock(state_->m);
  return WatchReceiver(state_, state_->version);
}

std::pair<WatchSender, WatchReceiver> watch(bool initial) {
  auto s = std::make_shared<detail::WatchState>(initial);
  WatchReceiver rx(s, 0);
  return {WatchSender(std::move(s)), std::move(rx)};
}

}  // namespace quire::rt
