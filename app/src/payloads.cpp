/*
 * Turns the application's state into the JSON the page receives and words its status line. Objects
 * keep their keys in the order they are added, and to_json_text makes compact text of them. The
 * status functions fold the conditions of the depth and trade streams into one state, code and
 * sentence, with each stream's own beside them. A depth frame can go through to_json or straight
 * to text; both routes take their scalar members from frame_figures, so they agree.
 */
#include "quire/gui/payloads.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace quire::gui {

using nlohmann::ordered_json;

// JSON has no NaN or infinity, so a missing value and one that is not finite both go out as null.
ordered_json number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

namespace {

ordered_json text_or_null(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

// The scalar members of a frame, everything after "asks".
ordered_json frame_figures(const DepthUpdatePayload& p) {
  ordered_json j = ordered_json::object();
  j["spread"] = number_or_null(p.spread);
  j["best_bid"] = number_or_null(p.best_bid);
  j["best_ask"] = number_or_null(p.best_ask);
  j["update_count"] = p.update_count;
  j["pressure"] = p.pressure;
  j["pressure_z"] = number_or_null(p.pressure_z);
  j["cumulative_delta"] = p.cumulative_delta;
  j["upticks"] = p.upticks;
  j["downticks"] = p.downticks;
  return j;
}

}  // namespace

ordered_json to_json(const CompanyInfoPayload& p) {
  ordered_json j = ordered_json::object();
  j["long_name"] = p.long_name;
  j["industry"] = p.industry;
  j["category"] = p.category;
  return j;
}

ordered_json to_json(const ConnectionStatusPayload& p) {
  ordered_json j = ordered_json::object();
  j["connected"] = p.connected;
  j["symbol"] = text_or_null(p.symbol);
  j["ibkr_rows"] = p.ibkr_rows;
  return j;
}

ordered_json to_json(const FeedStatusPayload& p) {
  ordered_json j = ordered_json::object();
  j["state"] = p.state;
  j["symbol"] = text_or_null(p.symbol);
  j["code"] = p.code ? ordered_json(*p.code) : ordered_json(nullptr);
  j["text"] = p.text;
  j["depth_state"] = p.depth_state;
  j["depth_code"] = p.depth_code ? ordered_json(*p.depth_code) : ordered_json(nullptr);
  j["trades_state"] = p.trades_state;
  j["trades_code"] = p.trades_code ? ordered_json(*p.trades_code) : ordered_json(nullptr);
  return j;
}

namespace {

std::string utc_clock_time(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  // The reentrant form fills a local struct, so calls on different threads share no buffer.
  gmtime_r(&seconds, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &utc);
  return text;
}

// A code of 0 stands for no code and reaches the page as null.
std::optional<int32_t> code_or_none(const FeedCondition& c) {
  if (c.code == 0) return std::nullopt;
  return c.code;
}

// "{reason} ({code}) since {time}", the code only when there is one.
std::string why_since(const FeedCondition& c) {
  if (c.code != 0)
    return fmt::format("{} ({}) since {}", c.reason, c.code, utc_clock_time(c.since));
  return fmt::format("{} since {}", c.reason, utc_clock_time(c.since));
}

// One stream that is not live, as the status line names it: "trades resume in 12 s",
// "depth interrupted: gateway lost its market data farm (2103) since 14:30:07".
std::string stream_status(Stream stream, const FeedCondition& c,
                          std::chrono::system_clock::time_point now) {
  if (c.state == FeedState::Waiting) {
    // Whole seconds up: "in 0 s" would say it is time while the request still waits.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*c.resume_at - now).count();
    // With 11.2 s left this says 12; a resume time already reached still gives 1. A Waiting
    // condition must have resume_at set, since it is read unchecked above.
    return fmt::format("{} resume in {} s", stream_name(stream), std::max<int64_t>(left, 1));
  }
  return fmt::format("{} {}: {}", stream_name(stream), condition_verb(c), why_since(c));
}

}  // namespace

FeedStatusPayload feed_status(const FeedCondition& depth, const FeedCondition& trades,
                              const std::string& symbol,
                              std::chrono::system_clock::time_point now) {
  FeedStatusPayload p;
  p.symbol = symbol;
  p.depth_state = std::string(feed_state_name(depth.state));
  p.depth_code = code_or_none(depth);
  p.trades_state = std::string(feed_state_name(trades.state));
  p.trades_code = code_or_none(trades);
  const bool depth_live = depth.state == FeedState::Live;
  const bool trades_live = trades.state == FeedState::Live;
  // Depth speaks for the whole unless it is live; then trades do. With depth live and trades
  // waiting, the state and code are those of the trades.
  const FeedCondition& whole = depth_live ? trades : depth;
  p.state = std::string(feed_state_name(whole.state));
  p.code = code_or_none(whole);
  if (depth_live && trades_live) {
    p.text = symbol;
  } else if (whole.state == FeedState::Ended) {
    p.text = fmt::format("Disconnected: {}", why_since(whole));
  } else if (!depth_live && !trades_live && depth.state == trades.state &&
             depth.code == trades.code && depth.state != FeedState::Waiting) {
    // One cause for both, such as the broker link: said once, without naming the streams.
    p.text = fmt::format("{}: {}", symbol, why_since(depth));
  } else {
    // Each stream that is not live adds its part, depth first. Two waiting streams come here even
    // with equal codes, as each has its own resume time.
    p.text = symbol + ": ";
    if (!depth_live) p.text += stream_status(Stream::Depth, depth, now);
    if (!depth_live && !trades_live) p.text += "; ";
    if (!trades_live) p.text += stream_status(Stream::Trades, trades, now);
  }
  return p;
}

FeedStatusPayload feed_status(const FeedHealth& health, const std::string& symbol) {
  return feed_status(health.current(Stream::Depth), health.current(Stream::Trades), symbol,
                     health.now());
}

// The whole and both streams share one state and carry no code. The initializer goes by position,
// so a change in the order of the struct's members must be made here too.
FeedStatusPayload reconnecting_status(const std::string& symbol, int seconds, int attempt) {
  const std::string state = "reconnecting";
  return FeedStatusPayload{
      state,        symbol,
      std::nullopt, fmt::format("Reconnecting in {} s (attempt {})", seconds, attempt),
      state,        std::nullopt,
      state,        std::nullopt};
}

ordered_json to_json(const StatePayload& p) {
  ordered_json j = ordered_json::object();
  j["symbol"] = text_or_null(p.symbol);
  j["connected"] = p.connected;
  j["depth"] = static_cast<std::uint64_t>(p.depth);
  j["ibkr_rows"] = p.ibkr_rows;
  j["company_info"] = p.company_info ? to_json(*p.company_info) : ordered_json(nullptr);
  j["stats_visible"] = p.stats_visible;
  j["always_on_top"] = p.always_on_top;
  return j;
}

ordered_json to_json(const DepthUpdatePayload& p) {
  ordered_json j = ordered_json::object();
  j["bids"] = quire::to_json(p.bids);
  j["asks"] = quire::to_json(p.asks);
  ordered_json figures = frame_figures(p);
  // New keys are appended, so the figures follow bids and asks as they do in depth_update_text.
  for (auto& [key, value] : figures.items()) j[key] = std::move(value);
  return j;
}

std::string to_json_text(const ordered_json& value) {
  // Bytes that are not valid UTF-8 become the replacement character; with the default handler dump
  // would throw on them.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string depth_update_text(const DepthUpdatePayload& p) {
  std::string out;
  // An estimate that saves regrowth, not a limit: 10 bids and 10 asks reserve 256 + 96 * 20 = 2176
  // bytes.
  out.reserve(256 + 96 * (p.bids.size() + p.asks.size()));
  out += "{\"bids\":";
  append_json(out, p.bids);
  out += ",\"asks\":";
  append_json(out, p.asks);
  // The figures' own object, spliced in without its opening brace.
  const std::string figures = to_json_text(frame_figures(p));
  out += ',';
  // Copying from index 1 keeps the figures' closing brace, which ends the whole frame. The figures
  // always have members, so the comma before them is valid.
  out.append(figures, 1, std::string::npos);
  return out;
}

}  // namespace quire::gui
