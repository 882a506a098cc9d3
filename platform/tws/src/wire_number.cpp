#include "wire_number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

namespace quire::tws::wire {
namespace {

// Decimal integers are most of what the wire carries; a plain digit loop with an exact
// overflow check beats the general from_chars by a wide margin on fields of a few digits.
template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  using U = std::make_unsigned_t<Int>;
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) return std::nullopt;
  // Up to digits10 digits cannot overflow: no checks in the loop.
  if (text.size() - i <= static_cast<std::size_t>(std::numeric_limits<Int>::digits10)) {
    Int value = 0;
    for (; i < text.size(); ++i) {
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
      if (digit > 9) return std::nullopt;
      value = static_cast<Int>(value * 10 + static_cast<Int>(digit));
    }
    return negative ? static_cast<Int>(-value) : value;
  }
  // Largest magnitude allowed: max for positives, max + 1 for negatives.
  const U limit = static_cast<U>(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
  U value = 0;
  for (; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) return std::nullopt;
    if (value > (limit - digit) / 10) return std::nullopt;
    value = static_cast<U>(value * 10 + digit);
  }
  if (!negative) return static_cast<Int>(value);
  // -limit fits: it is the type's minimum at the extreme.
  return value == limit ? std::numeric_limits<Int>::min()
                        : static_cast<Int>(-static_cast<Int>(value));
}

// Exact powers of ten a double holds.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Prices and sizes are short plain decimals ("235.84", "300"). When the digits fit in 2^53
// and there are at most 22 of them after the point, digits / 10^k is one correctly rounded
// division of two exact doubles, so the result equals from_chars'. Anything else goes there.
std::optional<double> parse_plain_decimal(std::string_view text) {
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) i = 1;
  uint64_t digits = 0;
  int count = 0;
  int fraction = -1;  // digits after the point, -1 before a point is seen
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (fraction >= 0) return std::nullopt;
      fraction = 0;
      continue;
    }
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return std::nullopt;
    if (++count > 15) return std::nullopt;  // 10^15 < 2^53
    digits = digits * 10 + digit;
    if (fraction >= 0) ++fraction;
  }
  if (count == 0 || fraction > 22) return std::nullopt;
  double value = static_cast<double>(digits);
  if (fraction > 0) value /= kPow10[fraction];
  return negative ? -value : value;
}

}  // namespace

std::optional<int32_t> parse_int32(std::string_view text) { return parse_integer<int32_t>(text); }
std::optional<int64_t> parse_int64(std::string_view text) { return parse_integer<int64_t>(text); }

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto fast = parse_plain_decimal(text)) return fast;
  double value = 0.0;
  const char* last = text.data() + text.size();
  // from_chars never reads a locale and accepts "1.0E-4", "Infinity" and "NaN" alike.
  auto [ptr, ec] = std::from_chars(text.data(), last, value, std::chars_format::general);
  if (ec != std::errc{} || ptr != last) return std::nullopt;
  return value;
}

bool is_unset_decimal_text(std::string_view text) {
  return text == "2147483647" || text == "9223372036854775807" || text == "-9223372036854775808" ||
         text == "1.7976931348623157E308";
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buf[64];
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-3 && magnitude < 1e7)) {
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, ec == std::errc{} ? ptr : buf);
    return;
  }
  // Shortest digits in scientific form ("1e-04", "1.25e+07"), reshaped to "1.0E-4", "1.25E7".
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return;
  std::string_view text(buf, static_cast<std::size_t>(ptr - buf));
  const auto e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  std::string_view exponent = text.substr(e + 1);
  out += mantissa;
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  out += 'E';
  if (exponent.front() == '-') out += '-';
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace quire::tws::wire
