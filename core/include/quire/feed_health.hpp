#pragma once
// Whether the data of a live connection is current. The feed tasks report what the gateway says
// about its link and about their requests; the depth relay reads the condition on its beat and
// tells the page when it changed. A trader must never take a frozen book for a live one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quire {

enum class FeedState : uint8_t {
  Live,         // rows and trades are current
  Interrupted,  // the gateway's own link is down; the subscriptions may come back by themselves
  Lost,         // a subscription is dead or refused; nothing more will come on it
  Ended,        // the gateway connection is gone
};

// "live", "interrupted", "lost", "ended".
std::string_view feed_state_name(FeedState state);

struct FeedCondition {
  FeedState state = FeedState::Live;
  int32_t code = 0;  // the gateway's code behind the state; 0 when none
  std::string
      reason;  // a few words for the status line, e.g. "gateway lost its link to the broker"
  std::chrono::system_clock::time_point since{};
  // The subscriptions are gone at the gateway although the connection stays (1101, 316): only
  // asking again brings the data back.
  bool resubscribe = false;
};

// What a gateway code means for the data; nullopt for codes that change nothing (notices such
// as 2152, the historical and definition farms, the depth reset 317, which the feed answers
// itself).
struct CodeEffect {
  enum class Kind : uint8_t { Interrupt, Lose, Restore } kind;
  std::string_view words;  // the reason, without the code
  bool resubscribe = false;
};
std::optional<CodeEffect> classify_gateway_code(int32_t code);

// Shared by the feed tasks and the depth relay of one live connection; every member may be called
// from any thread. row() runs for every depth row and trade, so it costs one atomic load unless a
// restore is pending.
class FeedHealth {
 public:
  explicit FeedHealth(std::string symbol);
  FeedHealth(const FeedHealth&) = delete;
  FeedHealth& operator=(const FeedHealth&) = delete;

  // A code the gateway sent for the connection (request id -1) or for one of our requests.
  void gateway_code(int32_t code);
  // A depth row or a trade arrived: after a restore this is what proves the data current again.
  void row();
  // The connection is gone; `reason` says why ("the gateway closed the connection").
  void ended(std::string reason);

  // Bumped on every change of the condition.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  FeedCondition current() const;
  const std::string& symbol() const { return symbol_; }

 private:
  void change(FeedCondition next);  // mutex_ held

  const std::string symbol_;
  mutable std::mutex mutex_;
  FeedCondition condition_;  // guarded by mutex_
  std::atomic<bool> restore_pending_{false};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace quire
