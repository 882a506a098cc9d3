/*
 * Turns the payload structs meant for the page into JSON and words the feed status line.
 * ordered_json keeps members in the order they are assigned, so that order is part of the output.
 * A depth frame can be written in two ways, as a tree by to_json() or straight into a string by
 * depth_update_text(). Both take everything after the two sides from frame_figures(), which keeps
 * their members alike.
 */
#include "quire/gui/payloads.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace quire::gui {

using nlohmann::ordered_json;

// JSON cannot express NaN or infinity, so they become null just like a missing value.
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
  // Both arms are wrapped because the conditional operator needs one common type.
  j["code"] = p.code ? ordered_json(*p.code) : ordered_json(nullptr);
  j["text"] = p.text;
  return j;
}

FeedStatusPayload feed_status(const FeedCondition& condition, const std::string& symbol) {
  FeedStatusPayload p;
  p.state = std::string(feed_state_name(condition.state));
  p.symbol = symbol;
  // Code 0 means there is none: the field stays empty, is written as null, and the text below goes
  // without the parentheses.
  if (condition.code != 0) p.code = condition.code;
  if (condition.state == FeedState::Live) {
    p.text = symbol;
    return p;
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(condition.since);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The time takes eight characters and a terminating null, so 16 bytes are enough. It is in UTC.
  char since[16];
  std::strftime(since, sizeof since, "%H:%M:%S", &utc);
  // Ended is tested before the code, so its text names neither symbol nor code, though both stay
  // in their fields. Otherwise symbol ABC, reason "lost" and code 7 give "ABC: lost (7) since
  // 14:03:09".
  if (condition.state == FeedState::Ended) {
    p.text = fmt::format("Disconnected: {} since {}", condition.reason, since);
  } else if (condition.code != 0) {
    p.text = fmt::format("{}: {} ({}) since {}", symbol, condition.reason, condition.code, since);
  } else {
    p.text = fmt::format("{}: {} since {}", symbol, condition.reason, since);
  }
  return p;
}

FeedStatusPayload reconnecting_status(const std::string& symbol, int seconds, int attempt) {
  return FeedStatusPayload{"reconnecting", symbol, std::nullopt,
                           fmt::format("Reconnecting in {} s (attempt {})", seconds, attempt)};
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
  // Moving the values out is fine because `figures` is not read again; new keys are appended after
  // "asks".
  for (auto& [key, value] : figures.items()) j[key] = std::move(value);
  return j;
}

std::string to_json_text(const ordered_json& value) {
  // An indent of -1 keeps the text on one line. With `replace`, invalid UTF-8 turns into U+FFFD,
  // where the default handler would throw.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string depth_update_text(const DepthUpdatePayload& p) {
  std::string out;
  // An estimate that saves reallocations: 50 levels a side reserve 256 + 96 * 100 = 9856 bytes. A
  // longer text still grows as usual.
  out.reserve(256 + 96 * (p.bids.size() + p.asks.size()));
  out += "{\"bids\":";
  append_json(out, p.bids);
  out += ",\"asks\":";
  append_json(out, p.asks);
  // The figures' own object, spliced in without its opening brace.
  const std::string figures = to_json_text(frame_figures(p));
  out += ',';
  // Copying from index 1 keeps the closing brace of the figures, which closes the whole frame. It
  // relies on the figures never being an empty object, or the comma would be left dangling.
  out.append(figures, 1, std::string::npos);
  return out;
}

}  // namespace quire::gui
