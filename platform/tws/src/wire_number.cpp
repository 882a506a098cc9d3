#include "wire_number.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quire::tws::wire {
namespace {

template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  Int value{};
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || ptr != last || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int32_t> parse_int32(std::string_view text) { return parse_integer<int32_t>(text); }
std::optional<int64_t> parse_int64(std::string_view text) { return parse_integer<int64_t>(text); }

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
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
