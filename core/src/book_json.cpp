// The JSON form of ladder levels, as a tree and as text.

#include <array>
#include <charconv>
#include <cmath>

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

// The library's own shortest round-trip formatter, so the text matches dump() digit for digit
// ("10.5", "1.0", "1e+100"); non-finite values are null as in dump().
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 64> buffer{};
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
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
