#pragma once
// The records the back end hands to the page, as command replies or event payloads. Their JSON
// keys follow the declaration order; absent values are written as null.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quire/book.hpp"
#include "quire/feed_health.hpp"

namespace quire::gui {

// Event names, shared by the senders and the tests.
inline constexpr const char* kEventConnectionStatus = "connection-status";
inline constexpr const char* kEventCompanyInfo = "company-info";
inline constexpr const char* kEventDepthUpdate = "depth-update";
inline constexpr const char* kEventTradeUpdate = "trade-update";
// Whether the data on screen is current; sent when that changes and while reconnecting.
inline constexpr const char* kEventFeedStatus = "feed-status";
// The view's options, sent once at setup when the command line asks for the history view: the
// shell holds it until the page has loaded, so the page needs no command of its own at start.
inline constexpr const char* kEventViewOptions = "view-options";

// The page's tape shows the newest this many trades.
inline constexpr std::size_t kTapeRows = 200;

struct CompanyInfoPayload {
  std::string long_name;
  std::string industry;
  std::string category;

  friend bool operator==(const CompanyInfoPayload&, const CompanyInfoPayload&) = default;
};

struct ConnectionStatusPayload {
  bool connected = false;
  std::optional<std::string> symbol;
  int32_t ibkr_rows = 0;
};

// A state is "live", "interrupted", "lost", "waiting", "ended" or "reconnecting". "state" and
// "code" are the connection's as a whole: depth's when depth is not live, else the trades'.
// "depth_state" and "trades_state" say what dims which part of the page. "text" is what the
// status line shows, e.g. "AAPL: gateway lost its link to the broker (1100) since 14:30:07" or
// "AAPL: trades refused: market data needs a further subscription (10089) since 14:30:07".
struct FeedStatusPayload {
  std::string state;
  std::optional<std::string> symbol;
  std::optional<int32_t> code;
  std::string text;
  std::string depth_state;
  std::optional<int32_t> depth_code;
  std::string trades_state;
  std::optional<int32_t> trades_code;
};

// The reply of get_state.
struct StatePayload {
  std::optional<std::string> symbol;
  bool connected = false;
  std::size_t depth = 0;
  int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  bool stats_visible = true;
  bool always_on_top = false;
};

// One ladder frame.
struct DepthUpdatePayload {
  std::vector<AggregatedLevel> bids;  // highest price first
  std::vector<AggregatedLevel> asks;  // lowest price first
  std::optional<double> spread;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  uint64_t update_count = 0;
  double pressure = 1.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  uint32_t upticks = 0;
  uint32_t downticks = 0;
};

nlohmann::ordered_json to_json(const CompanyInfoPayload& payload);
nlohmann::ordered_json to_json(const ConnectionStatusPayload& payload);
nlohmann::ordered_json to_json(const StatePayload& payload);
nlohmann::ordered_json to_json(const FeedStatusPayload& payload);
nlohmann::ordered_json to_json(const DepthUpdatePayload& payload);

// The status of a live connection's data as the page shows it at `now`; times are UTC like the
// tape's.
FeedStatusPayload feed_status(const FeedCondition& depth, const FeedCondition& trades,
                              const std::string& symbol, std::chrono::system_clock::time_point now);
FeedStatusPayload feed_status(const FeedHealth& health, const std::string& symbol);
// "Reconnecting in {seconds} s (attempt {attempt})".
FeedStatusPayload reconnecting_status(const std::string& symbol, int seconds, int attempt);

// A price or figure as JSON: null when absent or not finite.
nlohmann::ordered_json number_or_null(std::optional<double> value);

// Compact JSON text. Texts from the gateway may carry invalid UTF-8: such bytes become U+FFFD
// instead of failing the whole payload.
std::string to_json_text(const nlohmann::ordered_json& value);

// Exactly to_json_text(to_json(payload)), written without building the level arrays as a JSON
// tree: this runs for every frame.
std::string depth_update_text(const DepthUpdatePayload& payload);

}  // namespace quire::gui
