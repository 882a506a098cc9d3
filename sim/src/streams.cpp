#include <algorithm>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>

#include "depth_stream.hpp"
#include "handshake.hpp"
#include "log.hpp"
#include "marks.hpp"
#include "pacer.hpp"
#include "quire/tws/message_ids.hpp"
#include "session.hpp"
#include "wire_texts.hpp"

namespace quire::sim {
namespace {

// Codes without a wording of their own still get a text: 200 gives "Simulated error 200".
std::string error_text(int32_t code) {
  switch (code) {
    case 10092:
      return "Deep market data is not supported for this combination of security type/exchange";
    case 2152:
      return "Exchanges - Depth: NSDQ; ARCA; BATS; EDGX; IEX; NYSE; MEMX; BYX; Top: AMEX; PEARL; "
             "Need additional market data permissions - Depth: ";
    case 10090:
      return "Part of requested market data is not subscribed. Subscription-independent ticks "
             "are still active.Delayed market data is not available.";
    case 316:
      return kHaltedText;
    case 317:
      return kResetText;
    default:
      return "Simulated error " + std::to_string(code);
  }
}

bool running(const Session& s, const StreamControl& c) { return live(s) && !c.stopped; }

// Sleeps until the pacer lets the next message go; false when the stream was stopped.
asio::awaitable<bool> pace(Session& s, StreamControl& c, Pacer& pacer, uint64_t& batch) {
  // Each wake-up leads back to this check, because the timer may have been cancelled to stop the
  // stream or to hold it, not only have expired.
  while (running(s, c)) {
    if (stream_held(s, c)) {
      co_await wait_while_held(s, c);
      // Rows a held stream did not send are not owed: the pace starts again from now.
      pacer.start = std::chrono::steady_clock::now();
      pacer.sent = 0;
      continue;
    }
    batch = due_now(pacer, std::chrono::steady_clock::now());
    if (batch > 0) co_return true;
    c.timer.expires_at(next_due(pacer));
    // Cancelling the timer is the normal way to wake a stream. Without `ec` the cancellation would
    // be thrown out of the co_await; here it is ignored and the loop looks at the state again.
    std::error_code ec;
    co_await c.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return false;
}

// Lets the other connections run between firehose batches.
asio::awaitable<void> yield_if_unlimited(Session& s, Pacer pacer) {
  if (pacer.rate > 0.0) co_return;
  // Named before the co_await (docs/architecture.md, "g++ 12 and awaited temporaries").
  const asio::any_io_executor executor = s.socket.get_executor();
  co_await asio::post(executor, asio::use_awaitable);
}

// Only the SMART form carries the row's market maker; the single-venue message has no field for
// it.
tws::ServerMessage depth_message(int32_t id, const DepthRow& row, bool smart) {
  const double price = ticks_to_price(row.price_ticks);
  const auto size = static_cast<double>(row.size);
  if (smart) {
    return tws::MarketDepthL2{id,   row.position, row.market_maker, row.operation, row.side, price,
                              size, true};
  }
  return tws::MarketDepth{id, row.position, row.operation, row.side, price, size};
}

void add_field(std::string& payload, std::string_view text) {
  payload.append(text);
  payload.push_back('\0');
}

void add_number(std::string& payload, double value) {
  // The shortest form of a double that reads back exactly takes at most 24 characters, so 32 is
  // enough. to_chars writes no terminator and ignores the locale, hence the length taken from
  // `end`.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  add_field(payload, std::string_view(text, std::size_t(end - text)));
}

// A plain int would be ambiguous between the two overloads, so callers wrap their integers in
// int64_t.
void add_number(std::string& payload, int64_t value) { add_field(payload, std::to_string(value)); }

// BidAsk and MidPoint prints, which the message records do not cover.
std::string quote_tick_payload(int32_t id, int type, int64_t time, const Market& market) {
  const auto bids = side_book(market, Side::Bid);
  const auto asks = side_book(market, Side::Ask);
  // When a side of the book is empty its price comes from the market's own quote, the ask being
  // bid plus spread, so a print always has both prices. The size sent for that side is then 0.
  const int64_t bid = bids.empty() ? market.bid_ticks : bids.front().price_ticks;
  const int64_t ask = asks.empty() ? market.bid_ticks + market.spread : asks.front().price_ticks;
  std::string p;
  add_number(p, int64_t{tws::msg::kTickByTick});
  add_number(p, int64_t{id});
  add_number(p, int64_t{type});
  add_number(p, time);
  if (type == 3) {
    add_number(p, ticks_to_price(bid));
    add_number(p, ticks_to_price(ask));
    add_number(p, bids.empty() ? int64_t{0} : bids.front().size);
    add_number(p, asks.empty() ? int64_t{0} : asks.front().size);
    add_number(p, int64_t{0});
  } else {
    // Adding the ticks before halving keeps the half cent: 18949 and 18950 sum to 37899, which
    // gives 189.495.
    add_number(p, ticks_to_price(bid + ask) / 2.0);
  }
  return p;
}

// The structured market's clock follows the wall clock from the market's making.
double wall_seconds(const Market& market) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - market.born).count();
}

void keep_time(Market& market) {
  if (market.kind == MarketKind::Structured) market.structured.due = wall_seconds(market);
}

// A stream that falls this far behind the structured market's prints (a depth firehose runs
// its clock fast) skips the older ones.
constexpr uint64_t kMaxPrintsAtOnce = 64;

// The structured market's prints come when it owes them (its spells set the pace), each taken
// out of the book at the moment it is sent.
asio::awaitable<uint64_t> send_owed_prints(Session& s, StreamControl& c, Market& market,
                                           int32_t req_id, int tick_type, Rng& rng) {
  const Options& o = s.server->options;
  Rng placing{rng.state ^ 0x9ACE};
  uint64_t trade_marks = 0;
  uint64_t prints = 0;
  uint64_t taken = market.structured.prints_owed;
  while (running(s, c)) {
    if (stream_held(s, c)) {
      co_await wait_while_held(s, c);
      taken = market.structured.prints_owed;  // prints a held stream did not send are not owed
      continue;
    }
    // Moving the market on while a depth client is being sent a change is safe here: its
    // prints keep to what that client held and is being sent (print_inside).
    keep_time(market);
    advance(market);
    const uint64_t owed = market.structured.prints_owed;
    if (owed - taken > kMaxPrintsAtOnce) taken = owed - kMaxPrintsAtOnce;
    for (; taken < owed && running(s, c); ++taken) {
      const int64_t now = epoch_seconds(std::chrono::system_clock::now());
      Trade t = take_print(market, rng);
      const bool marked =
          o.mark_trades > 0 && chance(placing, 1.0 / static_cast<double>(o.mark_trades));
      if (marked) t.size = marked_trade_size(trade_marks++);
      send(s, tws::TickByTickLast{req_id, tick_type, now, ticks_to_price(t.price_ticks),
                                  static_cast<double>(t.size), 0, t.exchange, ""});
      if (marked) log_line(mark_line("trade", t.size, 0));
      ++prints;
    }
    co_await wait_for_room(s);
    // Until the next print is due, or the spell ends and the pace with it.
    const StructuredState& st = market.structured;
    const double ahead = std::min(st.next_print_at, st.activity_until) - wall_seconds(market);
    c.timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::clamp(ahead, 0.005, 5.0))));
    std::error_code ec;
    co_await c.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return prints;
}

// Counts one depth stream for as long as the guard lives. The destructor also runs on an early
// co_return or an exception, so the count cannot stay raised after its stream is gone. Copying is
// deleted because a copy would lower the count twice.
struct SubscriberGuard {
  Market& market;
  explicit SubscriberGuard(Market& m) : market(m) { ++market.depth_subscribers; }
  ~SubscriberGuard() { --market.depth_subscribers; }
  SubscriberGuard(const SubscriberGuard&) = delete;
  SubscriberGuard& operator=(const SubscriberGuard&) = delete;
};

}  // namespace

asio::awaitable<void> run_depth_stream(SessionPtr s, std::shared_ptr<StreamControl> control,
                                       int32_t req_id, const StockInfo* stock, int num_rows,
                                       std::string venue) {
  const Options& o = s->server->options;
  Market& market = market_for(*s->server, *stock);
  const std::string symbol = stock->symbol;
  const SubscriberGuard guard(market);
  DepthStream stream;
  stream.num_rows = num_rows;
  stream.shifting = o.shift;
  stream.venue = venue;
  const bool smart = venue.empty();
  const std::string tag = "depth id " + std::to_string(req_id);
  log_session(*s, tag + ": streaming " + symbol + (smart ? " SMART" : " " + venue));

  Pacer pacer{o.rate};
  // Marked rows are timed against a client's beat: see the trade stream.
  Rng placing{s->server->seed ^ (uint64_t(uint32_t(req_id)) << 20) ^ hash_text(symbol) ^ 0x9ACF};
  uint64_t rows = 0;
  uint64_t batch = 0;
  while (co_await pace(*s, *control, pacer, batch)) {
    for (uint64_t i = 0; i < batch && running(*s, *control); ++i) {
      keep_time(market);
      const DepthRow row = next_row(stream, market);
      send(*s, depth_message(req_id, row, smart));
      if (first_sight(stream, market, row)) {
        log_line(mark_line("row", row.size, price_level(stream, row)));
      }
      ++rows;
      ++pacer.sent;
      if (o.mark_rows > 0) pacer.place = 1.0 - unit(placing);
      if (o.drop_after > 0 && rows >= o.drop_after) {
        close_after_flush(*s, "dropped after " + std::to_string(rows) + " depth rows");
        co_return;
      }
      if (o.end_after > 0 && rows >= o.end_after) {
        control->stopped = true;
        log_session(*s, tag + ": stream ended after " + std::to_string(rows) + " rows");
        co_return;
      }
      if (o.error_every > 0 && rows % o.error_every == 0) {
        log_session(*s, tag + ": error " + std::to_string(o.error_code));
        send_error(*s, req_id, o.error_code, error_text(o.error_code));
      }
      if (o.reset_every > 0 && rows % o.reset_every == 0) {
        log_session(*s, tag + ": reset after " + std::to_string(rows) + " rows");
        send_error(*s, req_id, 317, kResetText);
        reset(stream);
      }
    }
    co_await wait_for_room(*s);
    co_await yield_if_unlimited(*s, pacer);
  }
  log_session(*s, tag + ": stopped after " + std::to_string(rows) + " rows");
}

asio::awaitable<void> run_trade_stream(SessionPtr s, std::shared_ptr<StreamControl> control,
                                       int32_t req_id, const StockInfo* stock, int tick_type) {
  const Options& o = s->server->options;
  Market& market = market_for(*s->server, *stock);
  const std::string symbol = stock->symbol;
  Rng rng{s->server->seed ^ (uint64_t(uint32_t(req_id)) << 20) ^ hash_text(symbol) ^ 0x7A3E};
  const std::string tag = "ticks id " + std::to_string(req_id);
  log_session(*s, tag + ": streaming " + symbol);

  const bool structured = market.kind == MarketKind::Structured;
  if (structured && tick_type <= 2 && o.trade_rate > 0.0) {
    const uint64_t prints = co_await send_owed_prints(*s, *control, market, req_id, tick_type, rng);
    log_session(*s, tag + ": stopped after " + std::to_string(prints) + " prints");
    co_return;
  }
  Pacer pacer{o.trade_rate};
  // Marked prints are timed against a client's beat: they come at random moments, as on a
  // real tape, not on a steady one that could keep in step with it, and which print is marked
  // is left to chance for the same reason.
  Rng placing{rng.state ^ 0x9ACE};
  uint64_t prints = 0;
  uint64_t trade_marks = 0;
  uint64_t batch = 0;
  while (co_await pace(*s, *control, pacer, batch)) {
    for (uint64_t i = 0; i < batch && running(*s, *control); ++i) {
      // Without a depth subscriber nobody moves this market; let the prints do it.
      if (market.depth_subscribers == 0) {
        if (structured) {
          keep_time(market);
          advance(market);
        } else {
          for (int k = 0; k < 3; ++k) step(market);
        }
      }
      const int64_t now = epoch_seconds(std::chrono::system_clock::now());
      if (tick_type <= 2) {
        Trade t = structured ? take_print(market, rng) : make_trade(market, rng);
        const bool marked =
            o.mark_trades > 0 && chance(placing, 1.0 / static_cast<double>(o.mark_trades));
        if (marked) t.size = marked_trade_size(trade_marks++);
        send(*s, tws::TickByTickLast{req_id, tick_type, now, ticks_to_price(t.price_ticks),
                                     static_cast<double>(t.size), 0, t.exchange, ""});
        if (marked) log_line(mark_line("trade", t.size, 0));
      } else {
        send_payload(*s, quote_tick_payload(req_id, tick_type, now, market));
      }
      ++prints;
      ++pacer.sent;
      if (o.mark_trades > 0) pacer.place = 1.0 - unit(placing);
    }
    co_await wait_for_room(*s);
    co_await yield_if_unlimited(*s, pacer);
  }
  log_session(*s, tag + ": stopped after " + std::to_string(prints) + " prints");
}

}  // namespace quire::sim
