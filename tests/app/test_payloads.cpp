// JSON forms of the payloads and the small text helpers of the commands.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/gui/commands.hpp"
#include "quire/gui/payloads.hpp"
#include "quire/gui/relays.hpp"
#include "quire/ibkr.hpp"

namespace quire::gui {
namespace {

using nlohmann::ordered_json;

// Walks the object in its stored order. ordered_json keeps the order of insertion, so the result
// shows the order in which to_json added the keys; a plain nlohmann::json would hand them back
// sorted.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The backlog limit of trades counts on the page's tape being this long.
TEST(Payloads, TapeRowsMatchThePage) {
  // The path is joined from adjacent string literals, so QUIRE_PAGE_DIR has to be defined as a
  // quoted string when this is compiled.
  std::ifstream file(QUIRE_PAGE_DIR "/main.js");
  ASSERT_TRUE(file) << QUIRE_PAGE_DIR "/main.js";
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::smatch match;
  // Takes the first assignment in the script, with or without spaces round the equals sign. The
  // value must be written as plain digits: 1_000 would be captured as 1. The match points into
  // text, which therefore has to outlive it.
  ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(TAPE_LIMIT\s*=\s*(\d+))")));
  EXPECT_EQ(std::stoul(match[1].str()), kTapeRows);
}

// The key lists are compared whole, so a missing, extra or swapped key fails. A new payload field
// needs its key added here at the same position.
TEST(Payloads, KeysFollowDeclarationOrder) {
  struct Case {
    const char* name;
    ordered_json json;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"company",
       to_json(CompanyInfoPayload{"Apple Inc", "Technology", "Computers"}),
       {"long_name", "industry", "category"}},
      {"status",
       to_json(ConnectionStatusPayload{true, "AAPL", 10}),
       {"connected", "symbol", "ibkr_rows"}},
      {"state",
       to_json(StatePayload{}),
       {"symbol", "connected", "depth", "ibkr_rows", "company_info", "stats_visible",
        "always_on_top"}},
      {"frame",
       to_json(DepthUpdatePayload{}),
       {"bids", "asks", "spread", "best_bid", "best_ask", "update_count", "pressure", "pressure_z",
        "cumulative_delta", "upticks", "downticks"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys_of(c.json), c.keys);
  }
}

// An absent optional keeps its key and gets null, so a reader finds the same keys in each message.
// Comparing the exact text also pins the order and the lack of whitespace.
TEST(Payloads, AbsentValuesAreNull) {
  EXPECT_EQ(to_json_text(to_json(ConnectionStatusPayload{false, std::nullopt, -3})),
            R"({"connected":false,"symbol":null,"ibkr_rows":-3})");
  EXPECT_EQ(
      to_json_text(to_json(StatePayload{std::nullopt, false, 0, 10, std::nullopt, true, false})),
      R"({"symbol":null,"connected":false,"depth":0,"ibkr_rows":10,"company_info":null,)"
      R"("stats_visible":true,"always_on_top":false})");
  // An empty string is a value, not an absence: category stays "" here while a missing
  // company_info above becomes null.
  EXPECT_EQ(to_json_text(to_json(StatePayload{
                "MSFT", true, 12, 17, CompanyInfoPayload{"Microsoft", "Tech", ""}, false, true})),
            R"({"symbol":"MSFT","connected":true,"depth":12,"ibkr_rows":17,)"
            R"("company_info":{"long_name":"Microsoft","industry":"Tech","category":""},)"
            R"("stats_visible":false,"always_on_top":true})");
}

TEST(Payloads, DepthAboveInt64StaysUnsigned) {
  StatePayload p;
  // This is 2^64 - 1 where size_t has 64 bits. Passing through a signed 64-bit integer on the way
  // to the text would print -1.
  p.depth = std::numeric_limits<std::size_t>::max();
  EXPECT_NE(to_json_text(to_json(p)).find(R"("depth":18446744073709551615)"), std::string::npos);
}

// JSON has no spelling for NaN or infinity, so these share null with the absent value.
TEST(Payloads, PricesThatAreAbsentOrNotFiniteAreNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> value;
    const char* text;
  };
  // Zero is a real price and must not be taken for an absent one. It also has to keep its
  // fraction: a bare 0 would parse as an integer and dump as "0", not "0.0".
  const std::vector<Case> cases = {
      {std::nullopt, "null"}, {nan, "null"},    {inf, "null"}, {-inf, "null"},
      {10.5, "10.5"},         {-0.05, "-0.05"}, {0.0, "0.0"},
  };
  for (const auto& c : cases) {
    DepthUpdatePayload p;
    p.spread = c.value;
    p.best_bid = c.value;
    p.best_ask = c.value;
    p.pressure_z = c.value;
    const ordered_json j = ordered_json::parse(depth_update_text(p));
    // Indexing a mutable ordered_json with an unknown key adds it as null, so the null cases alone
    // would not notice a missing key; the numeric cases do.
    for (const char* key : {"spread", "best_bid", "best_ask", "pressure_z"}) {
      SCOPED_TRACE(std::string(key) + " = " + c.text);
      EXPECT_EQ(j[key].dump(), c.text);
    }
  }
}

// By default nlohmann's dump throws on invalid UTF-8, so one bad byte in a name could cost the
// whole message. Here the cut-off lead byte C3 becomes one U+FFFD (EF BF BD), and FF and FE become
// one each.
TEST(Payloads, InvalidUtf8IsReplacedNotFatal) {
  const CompanyInfoPayload p{"Caf\xC3", "\xFF\xFE", "ok"};
  const std::string text = to_json_text(to_json(p));
  const ordered_json back = ordered_json::parse(text);
  EXPECT_EQ(back["long_name"], "Caf\xEF\xBF\xBD");
  EXPECT_EQ(back["industry"], "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(back["category"], "ok");
}

// depth_update_text and to_json must agree byte for byte, so a change to the fields or number
// format of one has to be made in the other.
TEST(Payloads, FastFrameTextEqualsTheTreeDump) {
  DepthUpdatePayload full;
  // Covers a level with several exchanges, an empty exchange name and, on the ask side, a name
  // with an invalid byte.
  full.bids = {{10.02, 700, {{"NSDQ", 500}, {"", 200}}}, {10.01, 100, {{"ARCA", 100}}}};
  full.asks = {{10.03, 300, {{"BATS\xFF", 300}}}};
  full.spread = 0.01;
  full.best_bid = 10.02;
  full.best_ask = 10.03;
  full.update_count = 18446744073709551615ULL;
  full.pressure = 8.0 / 3.0;
  full.pressure_z = -1.25;
  full.cumulative_delta = 0.30000000000000004;
  full.upticks = 4294967295U;
  full.downticks = 3;

  // A bid above the ask gives a negative spread with a rounding tail, next to a NaN pressure and
  // prices left unset.
  DepthUpdatePayload crossed;
  crossed.bids = {{10.05, 1, {{"IEX", 1}}}};
  crossed.asks = {{10.0, 1, {{"IEX", 1}}}};
  crossed.spread = 10.0 - 10.05;
  crossed.pressure = std::numeric_limits<double>::quiet_NaN();

  const DepthUpdatePayload empty;
  const std::vector<const DepthUpdatePayload*> all = {&full, &crossed, &empty};
  for (const DepthUpdatePayload* p : all) {
    EXPECT_EQ(depth_update_text(*p), to_json_text(to_json(*p)));
  }
  // Equal texts could still share a mistake, so the values are read back too. Each exchange is an
  // array with its name first, and update_count exceeds the signed 64-bit range.
  const ordered_json j = ordered_json::parse(depth_update_text(full));
  EXPECT_EQ(j["bids"][0]["exchanges"][1][0], "");
  EXPECT_EQ(j["update_count"].get<uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(j["upticks"].get<uint64_t>(), 4294967295ULL);
}

// Only the ends are trimmed, so the space inside "brk b" survives. Input that is all whitespace
// ends up empty, the same as no input.
TEST(Symbols, NormalisedByTrimmingThenUpperCasing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" aapl ", "AAPL"},
      {"msft", "MSFT"},
      {"\t brk b\r\n", "BRK B"},
      {"", ""},
      {"   ", ""},
      {"\xC2\xA0spy\xE3\x80\x80", "SPY"},  // no-break space, ideographic space
      {"\xE2\x80\x89", ""},                // thin space alone
      {"bf.b", "BF.B"},
      {"caf\xC3\xA9", "CAF\xC3\xA9"},  // bytes outside ASCII pass unchanged
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_symbol(in), out);
  }
}

// The value wraps instead of being clamped: 2^31 sets just the sign bit and gives the minimum,
// while 2^32 + 7 loses its upper half and gives 7.
TEST(Symbols, DepthAsRowsTakesTheLow32BitsAsSigned) {
  const std::vector<std::pair<std::size_t, int32_t>> cases = {
      {0, 0},
      {12, 12},
      {2147483647, 2147483647},
      {2147483648ULL, std::numeric_limits<int32_t>::min()},
      {4294967295ULL, -1},
      {4294967296ULL + 7, 7},
      {std::numeric_limits<std::size_t>::max(), -1},
  };
  for (const auto& [depth, rows] : cases) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(depth_as_rows(depth), rows);
  }
}

// The largest frame a book filled by the feed can make: every row at its longest (a market
// maker of the longest accepted length whose every byte needs a six-byte escape, the longest
// numbers), either all in one level or each in a level of its own. Both fit the relay's limit,
// so no frame of a real book is ever held back.
TEST(Payloads, TheLargestBookTheFeedAcceptsFitsOneFrame) {
  const std::string name(ibkr::kMaxVenueBytes, '\x01');
  // Sign, 17 significant digits and a three-digit exponent make 24 characters.
  const double long_price = -1.2345678901234567e-300;
  const auto rows = static_cast<std::size_t>(ibkr::kMaxDepthRows);
  for (bool one_level : {true, false}) {
    SCOPED_TRACE(one_level ? "one level" : "a level per row");
    std::vector<AggregatedLevel> side;
    for (std::size_t i = 0; i < rows; ++i) {
      // In the one-level case the first row creates the level and each later row only adds an
      // exchange to it. Otherwise each row repeats the price and size of a level as well. The
      // smallest int64_t is the longest, at 20 characters with its sign.
      if (one_level && !side.empty()) {
        side.back().exchanges.emplace_back(name, std::numeric_limits<int64_t>::min());
        continue;
      }
      side.push_back(AggregatedLevel{long_price,
                                     std::numeric_limits<int64_t>::min(),
                                     {{name, std::numeric_limits<int64_t>::min()}}});
    }
    DepthUpdatePayload frame;
    // Both sides are full at once, since the limit applies to the text of the whole frame.
    frame.bids = side;
    frame.asks = side;
    frame.spread = frame.best_bid = frame.best_ask = long_price;
    frame.update_count = std::numeric_limits<uint64_t>::max();
    frame.pressure = frame.cumulative_delta = long_price;
    frame.pressure_z = long_price;
    frame.upticks = frame.downticks = std::numeric_limits<uint32_t>::max();
    const std::string text = depth_update_text(frame);
    EXPECT_LE(text.size(), kMaxDepthFrameBytes);
    // Sanity of the worst case itself: every escape is there.
    EXPECT_NE(text.find("\\u0001\\u0001"), std::string::npos);
  }
}

}  // namespace
}  // namespace quire::gui
