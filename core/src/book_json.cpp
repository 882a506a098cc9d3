// The JSON form of ladder levels, as a tree and as text.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "quire/book.hpp"

namespace quire {

nlohmann::ordered_json to_json(const AggregatedLevel& level) {
  nlohmann::ordered_json exchanges = nlohmann::ordered_json::array();
  exchanges.get_ref<nlohmann::ordered_json::array_t&>().reserve(level.exchanges.size());
  for (const auto& [name, size] : level.exchanges) {
    exchanges.push_back(nlohmann::ordered_json::array({name, size}));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["price"] = level.price;
  out["total_size"] = level.total_size;
  out["exchanges"] = std::move(exchanges);
  return out;
}

nlohmann::ordered_json to_json(const std::vector<AggregatedLevel>& levels) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  out.get_ref<nlohmann::ordered_json::array_t&>().reserve(levels.size());
  for (const AggregatedLevel& level : levels) out.push_back(to_json(level));
  return out;
}

namespace {

void append_int(std::string& out, int64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

// A double as the JSON library's dump() lays it out ("10.5", "1.0", "0.0001", "1e-05",
// "1e+100": plain decimals for decimal exponents from -4 to 15, else one digit, a point, and
// an exponent of at least two digits), with the shortest digits that read back as the same
// double. For prices, which come from decimal text on the wire, the digits are the library's
// too; on arbitrary doubles the library now and then writes one digit more, and both texts
// read back as the same value. Non-finite values are null, as in dump().
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Scientific form gives the digits and the exponent apart: "-d.ddde+XX".
  std::array<char, 32> scientific{};
  const auto written = std::to_chars(scientific.data(), scientific.data() + scientific.size(),
                                     value, std::chars_format::scientific);
  const char* p = scientific.data();
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::array<char, 20> digit_buffer{};
  std::size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digit_buffer[count++] = *p;
  }
  ++p;  // past 'e'
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, written.ptr, exponent);
  const std::string_view digits(digit_buffer.data(), count);
  const int k = static_cast<int>(count);
  const int point = exponent + 1;  // where the decimal point falls among the digits
  if (k <= point && point <= 15) {
    out += digits;
    out.append(static_cast<std::size_t>(point - k), '0');
    out += ".0";
  } else if (0 < point && point <= 15) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-4 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    if (std::abs(exponent) < 10) out += '0';
    append_int(out, std::abs(exponent));
  }
}

bool plain_ascii(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// Names are almost always short exchange codes written as they are; anything needing escapes
// or UTF-8 repair goes through the library, which defines how invalid bytes are replaced.
void append_string(std::string& out, const std::string& text) {
  if (plain_ascii(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += nlohmann::ordered_json(text).dump(-1, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void append_json(std::string& out, const std::vector<AggregatedLevel>& levels) {
  out += '[';
  bool first_level = true;
  for (const AggregatedLevel& level : levels) {
    if (!first_level) out += ',';
    first_level = false;
    out += "{\"price\":";
    append_double(out, level.price);
    out += ",\"total_size\":";
    append_int(out, level.total_size);
    out += ",\"exchanges\":[";
    bool first_pair = true;
    for (const auto& [name, size] : level.exchanges) {
      if (!first_pair) out += ',';
      first_pair = false;
      out += '[';
      append_string(out, name);
      out += ',';
      append_int(out, size);
      out += ']';
    }
    out += "]}";
  }
  out += ']';
}

}  // namespace quire
