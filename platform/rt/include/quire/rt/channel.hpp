#pragma once
// A bounded channel between one sender and one receiver. A full channel makes the sender wait
// (back-pressure instead of growth); the end of the sender closes the channel only after the
// receiver has taken every queued item; the end of the receiver makes sends fail at once.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quire/rt/bell.hpp"
#include "quire/rt/detail/park.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::rt {

template <class T>
struct TryRecv {
  enum class State { Item, Empty, Closed } state;
  std::optional<T> item;
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}
  std::mutex m;
  std::deque<T> items;
  const std::size_t capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitQueue senders;                  // waiting for room
  WaitQueue receivers;                // waiting for an item or the close
  std::shared_ptr<Bell> bell;         // the receiver's: rings on send and on close
  std::shared_ptr<Bell> sender_bell;  // the sender's: rings when the receiver goes
};

template <class T>
Task<bool> channel_send(std::shared_ptr<ChannelState<T>> s, T value) {
  if (!s) co_return false;
  for (;;) {
    ParkedPtr p;
    std::shared_ptr<Bell> bell;
    {
      std::lock_guard lock(s->m);
      if (!s->receiver_alive) co_return false;
      if (s->items.size() < s->capacity) {
        s->items.push_back(std::move(value));
        s->receivers.wake_one();
        bell = s->bell;
      } else {
        p = make_parked();
        s->senders.push(p);
      }
    }
    if (!p) {
      if (bell) bell->ring();
      co_return true;
    }
    co_await park(std::move(p));
  }
}

template <class T>
TryRecv<T> channel_try_recv(ChannelState<T>& s) {
  std::lock_guard lock(s.m);
  if (!s.items.empty()) {
    TryRecv<T> r{TryRecv<T>::State::Item, std::move(s.items.front())};
    s.items.pop_front();
    s.senders.wake_one();
    return r;
  }
  return {s.sender_alive ? TryRecv<T>::State::Empty : TryRecv<T>::State::Closed, std::nullopt};
}

template <class T>
Task<std::optional<T>> channel_recv(std::shared_ptr<ChannelState<T>> s) {
  if (!s) co_return std::nullopt;
  for (;;) {
    ParkedPtr p;
    {
      std::lock_guard lock(s->m);
      if (!s->items.empty()) {
        std::optional<T> item(std::move(s->items.front()));
        s->items.pop_front();
        s->senders.wake_one();
        co_return item;
      }
      if (!s->sender_alive) co_return std::nullopt;
      p = make_parked();
      s->receivers.push(p);
    }
    co_await park(std::move(p));
  }
}

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Waits for room. false at once, with the item dropped, when the receiver is gone; a send
  // already waiting for room is released with false when the receiver goes.
  Task<bool> send(T value) { return detail::channel_send(state_, std::move(value)); }

  // Whether a receiver still takes items. Never waits; a moved-from sender reports false.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->m);
    return state_->receiver_alive;
  }

  // The bell rings when the receiver goes, and at once if it is already gone, so that a
  // producer waiting on something else can stop as soon as nobody listens.
  void attach(std::shared_ptr<Bell> bell) {
    if (!bell) return;
    bool gone = !state_;
    if (state_) {
      std::lock_guard lock(state_->m);
      state_->sender_bell = bell;
      gone = !state_->receiver_alive;
    }
    if (gone) bell->ring();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void close() {
    if (!state_) return;
    std::shared_ptr<Bell> bell;
    {
      std::lock_guard lock(state_->m);
      state_->sender_alive = false;
      state_->receivers.wake_all();
      bell = state_->bell;
      state_->sender_bell.reset();
    }
    if (bell) bell->ring();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item in send order; nullopt once the sender is gone and the queue is drained.
  Task<std::optional<T>> recv() { return detail::channel_recv(state_); }

  // Never waits. A moved-from receiver reports Closed.
  TryRecv<T> try_recv() {
    if (!state_) return {TryRecv<T>::State::Closed, std::nullopt};
    return detail::channel_try_recv(*state_);
  }

  // The bell rings on every send and on close; at once as well if either is already pending.
  void attach(std::shared_ptr<Bell> bell) {
    if (!bell) return;
    if (!state_) {
      bell->ring();
      return;
    }
    bool pending = false;
    {
      std::lock_guard lock(state_->m);
      state_->bell = bell;
      pending = !state_->items.empty() || !state_->sender_alive;
    }
    if (pending) bell->ring();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    std::shared_ptr<Bell> sender_bell;
    {
      std::lock_guard lock(state_->m);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->senders.wake_all();
      state_->bell.reset();
      sender_bell = std::move(state_->sender_bell);
    }
    if (sender_bell) sender_bell->ring();
    // The queued items are destroyed here, outside the lock and at once, not when the last
    // waiting sender happens to let go of the state.
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A capacity of zero is taken as one: every item needs a place to wait in.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace quire::rt
