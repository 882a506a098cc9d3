#pragma once
// Whether the data of a live connection is current, for depth and trades apart. The feed tasks
// report what the gateway says about its link and about their requests, and every row they
// deliver; the depth relay reads the condition on its beat and tells the page when it changed.
// A trader must never take a frozen book for a live one, nor a live one for a frozen one: a
// code says the data may stop, only the absence of rows says it has.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quire {

// The two subscriptions of a live connection; each dims its own part of the window.
enum class Stream : uint8_t { Depth, Trades };
inline constexpr std::array<Stream, 2> kStreams = {Stream::Depth, Stream::Trades};

// "depth", "trades".
std::string_view stream_name(Stream stream);

enum class FeedState : uint8_t {
  Live,         // rows are current
  Interrupted,  // the gateway's own link is down; the subscription may come back by itself
  Lost,         // the subscription is dead or refused; nothing more will come on it
  Waiting,      // the request waits for the gateway's pacing and goes out at `resume_at`
  Ended,        // the gateway connection is gone
};

// "live", "interrupted", "lost", "waiting", "ended".
std::string_view feed_state_name(FeedState state);

struct FeedCondition {
  FeedState state = FeedState::Live;
  int32_t code = 0;  // the gateway's code behind the state; 0 when none
  std::string
      reason;  // a few words for the status line, e.g. "gateway lost its link to the broker"
  std::chrono::system_clock::time_point since{};
  // The subscriptions are gone at the gateway although the connection stays (1101, 316), or a
  // limit of the gateway's turned the request down (10190, 100): only asking again brings the
  // data back.
  bool resubscribe = false;
  // The gateway turned the request down (10089, 354, ...) rather than ending it.
  bool refused = false;
  // Waiting only: when the request goes out again.
  std::optional<std::chrono::system_clock::time_point> resume_at;
};

// What a gateway code means for the data; nullopt for codes that change nothing (notices such
// as 2152, farms inactive or on demand, the historical and definition farms, advisories on a
// request that goes on delivering, the depth reset 317, which the feed answers itself).
struct CodeEffect {
  enum class Kind : uint8_t { Interrupt, Lose, Restore } kind;
  std::string_view words;  // the reason, without the code
  bool resubscribe = false;
  bool refused = false;
  // Data may follow it (delayed data after 10089): the stream keeps its state unless none has
  // come kDataAfterAdvisory after it.
  bool advisory = false;
};
std::optional<CodeEffect> classify_gateway_code(int32_t code);

// How long a stream waits for data after a code that data may follow before the code counts.
inline constexpr std::chrono::milliseconds kDataAfterAdvisory{1000};

// Rows a stream still receives this long after a code for the whole connection may have been
// on their way before the gateway noticed its loss; later ones prove the stream live.
inline constexpr std::chrono::milliseconds kRowsInFlight{1000};

// Shared by the feed tasks and the depth relay of one live connection; every member may be called
// from any thread. row() runs for every depth row and trade, so it costs one atomic load while
// its stream is live.
class FeedHealth {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `now` is the clock for the allowance, the count-down and the times shown; tests give their
  // own.
  explicit FeedHealth(std::string symbol, Clock now = &std::chrono::system_clock::now);
  FeedHealth(const FeedHealth&) = delete;
  FeedHealth& operator=(const FeedHealth&) = delete;

  // A code the gateway sent for the stream's own request.
  void request_code(Stream stream, int32_t code);
  // A code for the whole connection (request id -1), as the stream's feed heard it. Every
  // stream hears its copy and judges it by its own rows.
  void link_code(Stream stream, int32_t code);
  // A depth row or a trade arrived on the stream: after a code this is what proves it current
  // again.
  void row(Stream stream);
  // A code that data may follow (CodeEffect::advisory) and no data for kDataAfterAdvisory since:
  // the code takes effect now, a change like any other. The relay calls it on its beat; current()
  // shows such a code's effect as soon as it is due, settled or not.
  void settle();
  // The stream's request waits for the gateway's pacing and goes out at `resume_at`. The stream
  // counts as live again once its rows arrive or the time has passed, like any new request.
  void waiting(Stream stream, std::chrono::system_clock::time_point resume_at);
  // The connection is gone, for both streams; `reason` says why ("the gateway closed the
  // connection").
  void ended(std::string reason);

  // Bumped on every change of a condition. A count-down moves without it: see counting_down().
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  FeedCondition current(Stream stream) const;
  // Some stream waits for a time, so what the page shows changes with the clock.
  bool counting_down() const;
  std::chrono::system_clock::time_point now() const { return now_(); }
  const std::string& symbol() const { return symbol_; }

 private:
  // A code that data may follow, waiting for its verdict.
  struct Advisory {
    int32_t code = 0;
    CodeEffect effect;
    std::chrono::system_clock::time_point at;   // when it came
    std::chrono::system_clock::time_point due;  // no data by then: it counts
  };
  struct StreamHealth {
    FeedCondition condition;
    std::optional<Advisory> advisory;
    bool restore_pending = false;  // the link is back: the next row makes the stream live
    std::chrono::system_clock::time_point rows_prove_from{};  // rows before this are in flight
  };

  void code(Stream stream, int32_t code, std::chrono::milliseconds in_flight);
  void change(Stream stream, FeedCondition next, bool log_it = true);  // mutex_ held
  void log_change(Stream stream, const FeedCondition& next) const;

  const std::string symbol_;
  const Clock now_;
  mutable std::mutex mutex_;
  std::array<StreamHealth, 2> streams_;  // guarded by mutex_, indexed by Stream
  // Per stream: not live, or an advisory waits, so row() must look. Written under mutex_.
  std::array<std::atomic<bool>, 2> watching_{};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace quire
