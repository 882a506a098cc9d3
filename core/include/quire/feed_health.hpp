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
  // A few words for the status line, e.g. "gateway lost its link to the broker".
  std::string reason = {};
  std::chrono::system_clock::time_point since{};
  // The subscriptions are gone at the gateway although the connection stays (1101, 316), or a
  // limit of the gateway's turned the request down (10190, 100): only asking again brings the
  // data back.
  bool resubscribe = false;
  // The gateway turned the request down (10089, 354, ...) rather than ending it.
  bool refused = false;
  // The client could not make the request at all (the gateway's version, the request's size,
  // a connection already gone): nothing was sent, and asking again changes nothing.
  bool failed = false;
  // Waiting only: when the request goes out again.
  std::optional<std::chrono::system_clock::time_point> resume_at = std::nullopt;
};

// How the status line and the log say a condition: "failed", "refused", or the state's name.
std::string_view condition_verb(const FeedCondition& condition);

// What a gateway code means for the data; nullopt for codes that change nothing (notices such
// as 2152, farms inactive or on demand, the historical and definition farms, advisories on a
// request that goes on delivering, the depth reset 317, which the feed answers itself).
struct CodeEffect {
  enum class Kind : uint8_t { Interrupt, Lose, Restore } kind;
  std::string_view words;  // the reason, without the code
  bool resubscribe = false;
  bool refused = false;
  // Data may follow it (delayed data after 10089): like a code for the whole connection, it
  // counts only if no data comes within kDataVerdictWindow.
  bool advisory = false;
};
std::optional<CodeEffect> classify_gateway_code(int32_t code);

// How long a live stream goes on showing live after a code that says its data may stop (one for
// the whole connection, or an advisory on its request), waiting for its rows to say whether it
// did. A book or tape that moves a few times a second shows rows several times over in what the
// in-flight allowance leaves of it, even through a loaded machine's stalls, so it is never
// dimmed for a code that did not stop it; a dead stream is still dimmed within a second and a
// half of the code, long before an outage of minutes matters to a trader.
inline constexpr std::chrono::milliseconds kDataVerdictWindow{1500};

// Rows a stream still receives this long after a code for the whole connection may have been
// on their way before the gateway noticed its loss (its own queue, the socket's); later ones
// prove the stream live.
inline constexpr std::chrono::milliseconds kRowsInFlight{250};
static_assert(kRowsInFlight * 3 <= kDataVerdictWindow,
              "a busy stream needs most of the window to show its rows");

// Shared by the feed tasks and the depth relay of one live connection; every member may be called
// from any thread. row() runs for every depth row and trade, so it costs one atomic load while
// its stream is live and on no probation.
class FeedHealth {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `now` is the clock for the allowance, the count-down and the times shown; tests give their
  // own.
  explicit FeedHealth(std::string symbol, Clock now = &std::chrono::system_clock::now);
  FeedHealth(const FeedHealth&) = delete;
  FeedHealth& operator=(const FeedHealth&) = delete;

  // A code the gateway sent for the stream's own request. A refusal or an end of the request
  // counts at once: nothing comes on it. An advisory waits for the data (see settle()).
  void request_code(Stream stream, int32_t code);
  // A code for the whole connection (request id -1), as the stream's feed heard it. Every
  // stream hears its copy and judges it by its own rows: a live stream stays live on probation,
  // and only if none of its rows comes past the in-flight allowance within kDataVerdictWindow
  // does the code count (see settle()). A stream already not live takes the code at once.
  void link_code(Stream stream, int32_t code);
  // A depth row or a trade arrived on the stream: after a code this is what proves it current.
  void row(Stream stream);
  // A code on probation whose window passed with no row to clear it: it takes effect now, dated
  // from when it came, a change like any other. The relay calls it on its beat; current() shows
  // such a code's effect as soon as it is due, settled or not, and a code or row that comes
  // before the beat settles it first.
  void settle();
  // The stream's request waits for the gateway's pacing and goes out at `resume_at`. The stream
  // counts as live again once its rows arrive or the time has passed, like any new request;
  // the beat's settle() that finds the time passed makes that a change.
  void waiting(Stream stream, std::chrono::system_clock::time_point resume_at);
  // The client could not make the stream's request; `reason` is its own text. Nothing comes on
  // the stream, and the connection goes on.
  void failed(Stream stream, std::string reason);
  // The connection is gone, for both streams; `reason` says why ("the gateway closed the
  // connection").
  void ended(std::string reason);

  // Bumped on every change of a condition. A count-down moves without it: see counting_down().
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  FeedCondition current(Stream stream) const;
  // Some stream's request waits to go out, so what the page shows changes with the clock. The
  // wait ends when the time comes, rows or none.
  bool counting_down() const;
  std::chrono::system_clock::time_point now() const { return now_(); }
  const std::string& symbol() const { return symbol_; }

 private:
  // A code on probation: the stream shows live until its data fails to follow.
  struct Probation {
    FeedCondition verdict;  // what the stream turns to, dated from the code
    bool advisory = false;  // the first advisory is the one data must follow
    bool restored = false;  // the link came back since: the next row proves the stream
    std::chrono::system_clock::time_point rows_prove_from;  // rows before this are in flight
    std::chrono::system_clock::time_point due;              // no proving row by then: it counts
    // Codes that keep coming put the verdict off, never past this.
    std::chrono::system_clock::time_point latest;
  };
  struct StreamHealth {
    FeedCondition condition;
    std::optional<Probation> probation;
    bool restore_pending = false;  // the link is back: the next row makes the stream live
    std::chrono::system_clock::time_point rows_prove_from{};  // rows before this are in flight
  };

  void code(Stream stream, int32_t code, bool for_connection);
  // The following are called with mutex_ held.
  void put_on_probation(Stream stream, FeedCondition verdict, bool advisory,
                        std::chrono::system_clock::time_point rows_prove_from);
  void settle_stream(Stream stream, std::chrono::system_clock::time_point now);
  void change(Stream stream, FeedCondition next, bool log_it = true);
  void log_change(Stream stream, const FeedCondition& next) const;

  const std::string symbol_;
  const Clock now_;
  mutable std::mutex mutex_;
  std::array<StreamHealth, 2> streams_;  // guarded by mutex_, indexed by Stream
  // Per stream: not live, or on probation, so row() must look. Written under mutex_.
  std::array<std::atomic<bool>, 2> watching_{};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace quire
