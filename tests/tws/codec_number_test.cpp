// Number texts: checked integer parses at the type limits, the plain-decimal fast path against
// from_chars on many generated texts, and the double writer reading back exactly.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "wire_number.hpp"

namespace quire::tws::wire {
namespace {

// Tests the number parsers and the double writer directly, without messages around them. Integer
// parsing is checked with tables at the type limits. Doubles are checked against std::from_chars
// and by writing and reading back, on texts and values drawn from a generator with a fixed seed,
// so a failure repeats on the next run. Those results are compared by bit pattern, not by value.
TEST(CodecNumbers, Int32Limits) {
  struct Row {
    const char* text;
    std::optional<int32_t> value;
  };
  // The whole text must be a number: one past either limit, a plus sign, a space or trailing
  // characters give nullopt instead of a clamped or partial value.
  const Row rows[] = {
      {"0", 0},
      {"-0", 0},
      {"7", 7},
      {"00012", 12},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_int32(row.text), row.value) << row.text;
  }
}

TEST(CodecNumbers, Int64Limits) {
  struct Row {
    const char* text;
    std::optional<int64_t> value;
  };
  // The third and fourth texts are one step past the limits and must be refused, not wrapped.
  const Row rows[] = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1745600000", 1745600000},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_int64(row.text), row.value) << row.text;
  }
}

struct Lcg {
  uint64_t state = 42;
  // The multiplication wraps modulo 2^64, which is well defined for unsigned types. The shift
  // drops the low bits, the least random ones in such a generator, and leaves 53. Adding a draw
  // anywhere in a test shifts the values that follow it.
  uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  }
};

// Comparing bits tells -0.0 from 0.0, which == treats as equal.
uint64_t bits(double d) {
  uint64_t u = 0;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

std::optional<double> reference(const std::string& text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use, so the end pointer
  // must be checked as well.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Plain decimals of every length around the fast path's limits read exactly as from_chars
// reads them.
TEST(CodecNumbers, DecimalsMatchFromChars) {
  Lcg rng;
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(rng.next() % 20);
    // Ranges from -1 to digits. With 3 digits, 0 gives ".ddd", 3 gives "ddd." and -1 no point at
    // all.
    const int point = static_cast<int>(rng.next() % (digits + 2)) - 1;  // -1: no point
    std::string text = rng.next() % 4 == 0 ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + rng.next() % 10);
    }
    if (point == digits) text += '.';
    const auto ours = parse_double(text);
    const auto theirs = reference(text);
    // Both must also agree on which texts to refuse.
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (ours) {
      ASSERT_EQ(bits(*ours), bits(*theirs)) << text;
    }
  }
}

TEST(CodecNumbers, SpecialTexts) {
  struct Row {
    const char* text;
    std::optional<double> value;
  };
  const Row rows[] = {
      {"Infinity", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1.0E-4", 1e-4},
      {"1e400", std::nullopt},
      {".5", 0.5},
      {"5.", 5.0},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1..2", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_double(row.text), row.value) << row.text;
  }
  // Kept out of the table because NaN never equals itself.
  const auto nan = parse_double("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// Whatever double we write reads back bit for bit.
TEST(CodecNumbers, WrittenDoublesReadBack) {
  Lcg rng;
  for (int i = 0; i < 200000; ++i) {
    // The first draw fills the top 53 bits and the second the rest, so signs and exponents of any
    // size turn up.
    uint64_t u = (rng.next() << 11) ^ rng.next();
    double d = 0;
    std::memcpy(&d, &u, sizeof d);
    // The text for NaN cannot carry its exact bits.
    if (std::isnan(d)) continue;
    // Every second value becomes an amount from 0 to 99999.99, since random bits hardly ever give
    // one like it.
    if (i % 2 == 0) d = static_cast<double>(rng.next() % 10000000) / 100.0;  // price-like
    const std::string text = format_double(d);
    const auto back = parse_double(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(bits(*back), bits(d)) << text;
  }
}

}  // namespace
}  // namespace quire::tws::wire
