#pragma once
// One boolean with change notification: one sender, any number of receivers.

#include <cstdint>
#include <memory>
#include <utility>

#include "quire/rt/bell.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::rt {

namespace detail {
struct WatchState;
}

enum class WatchPoll { Changed, Unchanged, Closed };

class WatchSender;
class WatchReceiver;
std::pair<WatchSender, WatchReceiver> watch(bool initial);

class WatchReceiver {
 public:
  // A copy starts from what the original has seen and then tracks its own.
  WatchReceiver(const WatchReceiver& other);
  WatchReceiver& operator=(const WatchReceiver& other);
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;
  ~WatchReceiver() = default;

  bool borrow() const;
  // true: a send not yet seen (now marked seen). false: the sender is gone and nothing is unseen;
  // then it returns false at once on every call, so a loop must leave on false.
  Task<bool> changed();
  WatchPoll poll();
  // The bell rings on every send and once when the sender goes away.
  void attach(std::shared_ptr<Bell> bell);

 private:
  friend class WatchSender;
  friend std::pair<WatchSender, WatchReceiver> watch(bool initial);
  WatchReceiver(std::shared_ptr<detail::WatchState> s, std::uint64_t seen);
  std::shared_ptr<detail::WatchState> state_;
  // The version last seen. In a cell of its own so a pending changed() never refers back to this
  // object, and guarded by the state's mutex.
  std::shared_ptr<std::uint64_t> seen_;
};

class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  // Closes the watch: receivers with nothing unseen see Closed from now on.
  ~WatchSender();

  // Every send counts as a change, also one that stores the value already there.
  void send(bool value);
  WatchReceiver subscribe() const;

 private:
  friend std::pair<WatchSender, WatchReceiver> watch(bool initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState> s) : state_(std::move(s)) {}
  void close();
  std::shared_ptr<detail::WatchState> state_;
};

// The initial value counts as seen by the first receiver.
std::pair<WatchSender, WatchReceiver> watch(bool initial);

}  // namespace quire::rt
