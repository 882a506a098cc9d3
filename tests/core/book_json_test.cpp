// The JSON form of ladder levels: the tree and the direct text writer must agree byte for byte.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/book.hpp"

namespace quire {
namespace {

using Pairs = std::vector<std::pair<std::string, int64_t>>;

// Invalid UTF-8 is replaced instead of making dump() throw, which lets the writer be compared on
// broken names too.
std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(LevelJson, KeysInDeclarationOrder) {
  const AggregatedLevel level{10.5, 700, Pairs{{"NSDQ", 500}, {"", 200}}};
  EXPECT_EQ(dump(to_json(level)),
            R"({"price":10.5,"total_size":700,"exchanges":[["NSDQ",500],["",200]]})");
  EXPECT_EQ(dump(to_json(std::vector<AggregatedLevel>{})), "[]");
  // A whole price keeps its fraction as 1.0, and a level without pairs gives an empty list, not a
  // missing key.
  EXPECT_EQ(dump(to_json(std::vector<AggregatedLevel>{level, {1.0, 0, {}}})),
            R"([{"price":10.5,"total_size":700,"exchanges":[["NSDQ",500],["",200]]},)"
            R"({"price":1.0,"total_size":0,"exchanges":[]}])");
}

struct TextCase {
  const char* name;
  std::vector<AggregatedLevel> levels;
};

class LevelText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LevelText, DirectWriterMatchesDump) {
  const auto& levels = GetParam().levels;
  // Starts with text already in the string, to show that append_json() adds to it and does not
  // overwrite it.
  std::string text = "prefix:";
  append_json(text, levels);
  EXPECT_EQ(text, "prefix:" + dump(to_json(levels)));
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The name with a zero byte is built with an explicit length of 5, because a plain literal would
// end at that byte. The broken names include a stray byte in the middle and sequences cut short at
// the end, where the writer must not read past the name.
INSTANTIATE_TEST_SUITE_P(
    Book, LevelText,
    ::testing::Values(
        TextCase{"empty", {}},
        TextCase{"plain",
                 {{10.5, 700, Pairs{{"NSDQ", 500}, {"ARCA", 200}}}, {10.49, 1, Pairs{{"IEX", 1}}}}},
        TextCase{"doubles",
                 {{1.0, 1, {}},
                  {0.30000000000000004, 1, {}},
                  {1e100, 1, {}},
                  {-2.5e-7, 1, {}},
                  {123456789.0001, 1, {}},
                  {-0.0, 1, {}}}},
        TextCase{"non_finite_price_is_null",
                 {{std::numeric_limits<double>::quiet_NaN(), 1, {}},
                  {std::numeric_limits<double>::infinity(), 1, {}}}},
        TextCase{"integer_limits", {{1.0, kMax, Pairs{{"A", kMax}, {"B", kMin}, {"C", 0}}}}},
        TextCase{"escapes",
                 {{1.0, 1,
                   Pairs{{"quote\"back\\slash", 1},
                         {"tab\tnl\n", 2},
                         {std::string("nul\0x", 5), 3},
                         {"\x7f", 4}}}}},
        TextCase{"utf8", {{1.0, 1, Pairs{{"B\xc3\xb6rse", 1}, {"\xe2\x82\xac", 2}}}}},
        TextCase{"invalid_utf8_replaced",
                 {{1.0, 1, Pairs{{"bad\xff", 1}, {"\xc3", 2}, {"\xe2\x82", 3}, {"ok\x80ok", 4}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The text of one price as the direct writer lays it out.
std::string price_text(double price) {
  std::string text;
  // With size 0 and no pairs, only the price can vary in this text.
  append_json(text, {{price, 0, {}}});
  const std::string head = "[{\"price\":";
  // The price ends where the next key starts, so its own format does not matter to the search.
  const std::size_t end = text.find(",\"total_size\"");
  // Searching backwards from index 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  return text.substr(head.size(), end - head.size());
}

TEST(LevelText, PricesAsWrittenByHand) {
  // Pins where the notation changes: 0.0001 is written out but 1e-5 takes an exponent, and 1e14 is
  // written out but 1e15 is not. 123456789012345.6, which lies between those two, stays written
  // out. Exponents have at least two digits, and whole numbers written out end in .0.
  const std::pair<double, const char*> cases[] = {
      {10.5, "10.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {123456789.0001, "123456789.0001"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [price, want] : cases) EXPECT_EQ(price_text(price), want) << want;
}

TEST(LevelText, PricesReadBackExactlyAndMatchDumpForDecimals) {
  // Prices in cents up to 100000.00 and in steps of 0.0001 below 10 (sampled): the writer and
  // dump() agree. Any bit pattern reads back as the same double.
  for (int64_t cents = 0; cents <= 10'000'000; cents += 101) {
    const double price = static_cast<double>(cents) / 100.0;
    ASSERT_EQ(price_text(price), nlohmann::ordered_json(price).dump()) << cents;
  }
  // A step of 3 shares no factor with 10, so the fourth decimal takes all ten digits.
  for (int64_t steps = 0; steps <= 100'000; steps += 3) {
    const double price = static_cast<double>(steps) / 10000.0;
    ASSERT_EQ(price_text(price), nlohmann::ordered_json(price).dump()) << steps;
  }
  // The shifts below would keep a zero state at zero, so the start value must not be 0.
  uint64_t bits = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 50'000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    double value = 0.0;
    // Copies the bits unchanged into the double, so exponents of all sizes turn up, not just those
    // of likely prices.
    std::memcpy(&value, &bits, sizeof value);
    // NaN and the infinities are written as null, which has no number to read back.
    if (!std::isfinite(value)) continue;
    const std::string text = price_text(value);
    // Only the value read back is checked here, not whether the digits match those of dump().
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

// The table only shows that writer and dump() agree; this fixes the bytes themselves, the UTF-8
// form of U+FFFD straight after the a.
TEST(LevelText, InvalidUtf8BecomesReplacementCharacter) {
  std::string text;
  append_json(text, {{1.0, 1, Pairs{{"a\xff", 1}}}});
  EXPECT_NE(text.find("a\xef\xbf\xbd"), std::string::npos) << text;
}

}  // namespace
}  // namespace quire
