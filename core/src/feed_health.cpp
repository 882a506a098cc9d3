#include "quire/feed_health.hpp"

#include <algorithm>
#include <utility>

#include "quire/log.hpp"

namespace quire {

namespace {

std::size_t index(Stream stream) { return static_cast<std::size_t>(stream); }

// The stream as a log line names it: "Market depth for AAPL is ...", "Trades for AAPL are ...".
std::string_view stream_title(Stream stream) {
  return stream == Stream::Depth ? "Market depth" : "Trades";
}
bool plural(Stream stream) { return stream == Stream::Trades; }

// Past its time a waiting request has gone out: live like any new one until the gateway says
// otherwise.
FeedCondition presented(const FeedCondition& condition, std::chrono::system_clock::time_point now) {
  if (condition.state == FeedState::Waiting && now >= *condition.resume_at) {
    return FeedCondition{.state = FeedState::Live, .since = *condition.resume_at};
  }
  return condition;
}

}  // namespace

std::string_view stream_name(Stream stream) { return stream == Stream::Depth ? "depth" : "trades"; }

std::string_view condition_verb(const FeedCondition& condition) {
  if (condition.failed) return "failed";
  if (condition.refused) return "refused";
  return feed_state_name(condition.state);
}

std::string_view feed_state_name(FeedState state) {
  switch (state) {
    case FeedState::Live:
      return "live";
    case FeedState::Interrupted:
      return "interrupted";
    case FeedState::Lost:
      return "lost";
    case FeedState::Waiting:
      return "waiting";
    case FeedState::Ended:
      return "ended";
  }
  return "live";
}

std::optional<CodeEffect> classify_gateway_code(int32_t code) {
  using Kind = CodeEffect::Kind;
  switch (code) {
    // The gateway's link to the broker and its data farms. While one is down rows may stop;
    // each comes back by itself, with the subscriptions kept unless the gateway says otherwise.
    case 1100:
      return CodeEffect{Kind::Interrupt, "gateway lost its link to the broker"};
    case 2110:
      return CodeEffect{Kind::Interrupt, "gateway lost its link to the broker's servers"};
    case 2103:
      return CodeEffect{Kind::Interrupt, "gateway lost its market data farm"};
    case 1101:
      return CodeEffect{.kind = Kind::Lose,
                        .words = "gateway link restored but the subscriptions were lost",
                        .resubscribe = true};
    case 1102:
      return CodeEffect{Kind::Restore, "gateway link restored"};
    case 2104:
      return CodeEffect{Kind::Restore, "market data farm connected"};
    case 1300:
      return CodeEffect{Kind::Lose, "gateway reset its API port"};
    // The gateway ends or refuses one of our requests; nothing more comes on it.
    case 316:
      return CodeEffect{
          .kind = Kind::Lose, .words = "gateway halted the depth stream", .resubscribe = true};
    case 10197:
      return CodeEffect{Kind::Lose, "another session took the market data"};
    case 200:
      return CodeEffect{
          .kind = Kind::Lose, .words = "gateway does not know the symbol", .refused = true};
    case 309:
      return CodeEffect{
          .kind = Kind::Lose, .words = "the account's depth lines are all in use", .refused = true};
    case 354:
      return CodeEffect{.kind = Kind::Lose,
                        .words = "no market data subscription for this symbol",
                        .refused = true};
    case 10089:
      // Sometimes delayed data follows it, and then it was only advice.
      return CodeEffect{.kind = Kind::Lose,
                        .words = "market data needs a further subscription",
                        .refused = true,
                        .advisory = true};
    case 10092:
      return CodeEffect{
          .kind = Kind::Lose, .words = "no market depth for this symbol", .refused = true};
    // Refused by one of the gateway's limits: nothing comes for the request, but the same
    // request can pass later, once the gateway's pacing (or another client's request) is past.
    case 10190:
      return CodeEffect{.kind = Kind::Lose,
                        .words = "too many tick-by-tick requests",
                        .resubscribe = true,
                        .refused = true};
    case 100:
      return CodeEffect{.kind = Kind::Lose,
                        .words = "too many messages a second",
                        .resubscribe = true,
                        .refused = true};
    // Nothing about this stock's data: farms inactive or on demand (2107, 2108, 2159), the
    // historical data farm (2105, 2106), advisories on a request that goes on delivering
    // (10090 part of the data not subscribed, 10167 delayed data shown).
    case 2105:
    case 2106:
    case 2107:
    case 2108:
    case 2159:
    case 10090:
    case 10167:
    default:
      return std::nullopt;
  }
}

FeedHealth::FeedHealth(std::string symbol, Clock now)
    : symbol_(std::move(symbol)), now_(std::move(now)) {
  const auto start = now_();
  for (StreamHealth& s : streams_) s.condition.since = start;
}

void FeedHealth::request_code(Stream stream, int32_t code) {
  // The gateway answers one request in order: whatever it sends on the request after its word
  // it sent knowing it, so the next row already counts.
  this->code(stream, code, false);
}

void FeedHealth::link_code(Stream stream, int32_t code) {
  // The gateway says so when it notices the loss of a link, and rows it had taken in before
  // may still follow.
  this->code(stream, code, true);
}

void FeedHealth::code(Stream stream, int32_t code, bool for_connection) {
  const std::chrono::milliseconds in_flight =
      for_connection ? kRowsInFlight : std::chrono::milliseconds(0);
  const std::optional<CodeEffect> effect = classify_gateway_code(code);
  if (!effect) return;
  std::lock_guard lock(mutex_);
  StreamHealth& s = streams_[index(stream)];
  const auto now = now_();
  settle_stream(stream, now);  // a verdict already due comes before what follows it
  const FeedState state = presented(s.condition, now).state;
  if (state == FeedState::Ended) return;
  FeedCondition next{.state = effect->kind == CodeEffect::Kind::Interrupt ? FeedState::Interrupted
                                                                          : FeedState::Lost,
                     .code = code,
                     .reason = std::string(effect->words),
                     .since = now,
                     .resubscribe = effect->resubscribe,
                     .refused = effect->refused};
  if (effect->advisory) {
    // Judged by what follows it, whatever the stream shows meanwhile.
    put_on_probation(stream, std::move(next), true, now);
    return;
  }
  switch (effect->kind) {
    case CodeEffect::Kind::Restore:
      // Only the link and the farm come back by themselves; a dead or refused subscription
      // stays dead until its rows say otherwise. Live again once a row proves it.
      if (s.probation) s.probation->restored = true;
      if (state == FeedState::Interrupted) s.restore_pending = true;
      return;
    case CodeEffect::Kind::Interrupt:
    case CodeEffect::Kind::Lose: {
      // A refused or ended request delivers nothing: waiting for its rows would only hide it.
      const bool request_ended = effect->kind == CodeEffect::Kind::Lose && !for_connection;
      if (state == FeedState::Live && !request_ended) {
        // The code says the data may stop; only its absence says it has.
        put_on_probation(stream, std::move(next), false, now + in_flight);
        return;
      }
      // A lost subscription outranks a broken link: it will not come back with the link. A
      // request still waiting to go out is not on the link yet.
      if (effect->kind == CodeEffect::Kind::Interrupt &&
          (state == FeedState::Lost || state == FeedState::Waiting)) {
        return;
      }
      // A stream already dimmed has nothing to prove: it takes the latest word at once. What an
      // advisory waits for is the request's own business, unless the request is over.
      if (request_ended) s.probation.reset();
      s.restore_pending = false;
      s.rows_prove_from = now + in_flight;
      if (state == next.state && s.condition.code == code) return;  // said once
      change(stream, std::move(next));
      return;
    }
  }
}

void FeedHealth::put_on_probation(Stream stream, FeedCondition verdict, bool advisory,
                                  std::chrono::system_clock::time_point rows_prove_from) {
  StreamHealth& s = streams_[index(stream)];
  const auto at = verdict.since;
  if (!s.probation) {
    s.probation = Probation{.verdict = std::move(verdict),
                            .advisory = advisory,
                            .restored = false,
                            .rows_prove_from = rows_prove_from,
                            .due = at + kDataVerdictWindow,
                            .latest = at + 2 * kDataVerdictWindow};
    watching_[index(stream)].store(true, std::memory_order_relaxed);
    return;
  }
  // Already on probation. The latest word is the verdict, and the later code's rows in flight
  // do not count either, nor does its window end sooner; but the first advisory is the one data
  // must follow.
  Probation& p = *s.probation;
  if (advisory && p.advisory) return;
  // A lost subscription outranks a broken link.
  if (p.verdict.state != FeedState::Lost || verdict.state != FeedState::Interrupted) {
    p.verdict = std::move(verdict);
  }
  p.advisory = p.advisory || advisory;
  if (!advisory) p.restored = false;  // lost again since the link came back
  p.rows_prove_from = std::max(p.rows_prove_from, rows_prove_from);
  p.due = std::min(std::max(p.due, at + kDataVerdictWindow), p.latest);
}

void FeedHealth::row(Stream stream) {
  if (!watching_[index(stream)].load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  StreamHealth& s = streams_[index(stream)];
  const auto now = now_();
  // A row after the window is no evidence for it: the verdict stands, and the row is judged
  // after it like any later one.
  settle_stream(stream, now);
  if (s.probation && (s.probation->restored || now >= s.probation->rows_prove_from)) {
    s.probation.reset();  // the data followed: the code changes nothing
  }
  switch (s.condition.state) {
    case FeedState::Live:
    case FeedState::Ended:
      watching_[index(stream)].store(s.probation.has_value(), std::memory_order_relaxed);
      return;
    case FeedState::Waiting:
      break;  // the request went out and is answered
    case FeedState::Interrupted:
    case FeedState::Lost: {
      if (!s.restore_pending && now < s.rows_prove_from) return;
      break;
    }
  }
  change(stream, FeedCondition{.state = FeedState::Live, .since = now});
}

void FeedHealth::settle() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  for (Stream stream : kStreams) settle_stream(stream, now);
}

void FeedHealth::settle_stream(Stream stream, std::chrono::system_clock::time_point now) {
  StreamHealth& s = streams_[index(stream)];
  if (s.condition.state == FeedState::Waiting && now >= *s.condition.resume_at) {
    // The request went out: no count-down is left to show, whether or not rows came yet.
    change(stream, presented(s.condition, now));
  }
  if (!s.probation || now < s.probation->due) return;
  Probation p = std::move(*s.probation);
  s.probation.reset();
  s.restore_pending = p.restored && p.verdict.state == FeedState::Interrupted;
  s.rows_prove_from = p.rows_prove_from;
  const FeedCondition& was = s.condition;
  if (was.state == FeedState::Ended) return;
  if (was.state == p.verdict.state && was.code == p.verdict.code) {  // said once
    watching_[index(stream)].store(was.state != FeedState::Live, std::memory_order_relaxed);
    return;
  }
  change(stream, std::move(p.verdict));
}

void FeedHealth::waiting(Stream stream, std::chrono::system_clock::time_point resume_at) {
  std::lock_guard lock(mutex_);
  StreamHealth& s = streams_[index(stream)];
  if (s.condition.state == FeedState::Ended) return;
  s.probation.reset();  // about the request that is asked for again
  if (s.condition.state == FeedState::Waiting && s.condition.resume_at == resume_at) return;
  s.restore_pending = false;
  change(stream, FeedCondition{.state = FeedState::Waiting,
                               .reason = std::string("waits for the gateway's pacing"),
                               .since = now_(),
                               .resume_at = resume_at});
}

void FeedHealth::failed(Stream stream, std::string reason) {
  std::lock_guard lock(mutex_);
  StreamHealth& s = streams_[index(stream)];
  if (s.condition.state == FeedState::Ended) return;
  s.probation.reset();  // about a request that never went out
  s.restore_pending = false;
  change(
      stream,
      FeedCondition{
          .state = FeedState::Lost, .reason = std::move(reason), .since = now_(), .failed = true});
}

void FeedHealth::ended(std::string reason) {
  std::lock_guard lock(mutex_);
  if (streams_[index(Stream::Depth)].condition.state == FeedState::Ended) return;  // both at once
  // One line for the connection, not one per stream.
  log::get(log::kIbkr)->warn("Market data for {} ended: {}", symbol_, reason);
  const auto now = now_();
  for (Stream stream : kStreams) {
    streams_[index(stream)].restore_pending = false;
    streams_[index(stream)].probation.reset();
    change(stream, FeedCondition{.state = FeedState::Ended, .reason = reason, .since = now}, false);
  }
}

FeedCondition FeedHealth::current(Stream stream) const {
  std::lock_guard lock(mutex_);
  const StreamHealth& s = streams_[index(stream)];
  const auto now = now_();
  if (s.probation && now >= s.probation->due) return s.probation->verdict;
  return presented(s.condition, now);
}

bool FeedHealth::counting_down() const {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  for (const StreamHealth& s : streams_) {
    if (s.condition.state == FeedState::Waiting && now < *s.condition.resume_at) return true;
  }
  return false;
}

void FeedHealth::change(Stream stream, FeedCondition next, bool log_it) {
  if (log_it) log_change(stream, next);
  const bool on_probation = streams_[index(stream)].probation.has_value();
  watching_[index(stream)].store(
      on_probation || (next.state != FeedState::Live && next.state != FeedState::Ended),
      std::memory_order_relaxed);
  streams_[index(stream)].condition = std::move(next);
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

void FeedHealth::log_change(Stream stream, const FeedCondition& next) const {
  auto log = log::get(log::kIbkr);
  const std::string_view title = stream_title(stream);
  if (next.state == FeedState::Live) {
    log->info("{} for {} {} live again", title, symbol_, plural(stream) ? "are" : "is");
  } else if (next.state == FeedState::Waiting) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(*next.resume_at - next.since).count();
    log->info("{} for {} {} {} s for the gateway's pacing", title, symbol_,
              plural(stream) ? "wait" : "waits", wait);
  } else if (next.code != 0) {
    log->warn("{} for {} {}: {} ({})", title, symbol_, condition_verb(next), next.reason,
              next.code);
  } else {
    log->warn("{} for {} {}: {}", title, symbol_, condition_verb(next), next.reason);
  }
}

}  // namespace quire
