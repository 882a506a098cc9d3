// The wire's number and text fields.
//
// Input: the first byte picks a check, the rest is its text or its raw value.
//   - parse_int32, parse_int64 and parse_double agree with std::from_chars on every text (the
//     whole text must be the number);
//   - a double, an int32 or an int64 written by the encoder reads back to the same value;
//   - a text without backslashes survives escaping and unescaping unchanged, and the escaped
//     form of valid UTF-8 is plain ASCII.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.hpp"
#include "wire_number.hpp"
#include "wire_text.hpp"

namespace {

using namespace quire::tws;

template <class T>
std::optional<T> reference(std::string_view text) {
  T value{};
  const char* last = text.data() + text.size();
  std::from_chars_result r{};
  if constexpr (std::is_floating_point_v<T>) {
    r = std::from_chars(text.data(), last, value, std::chars_format::general);
  } else {
    r = std::from_chars(text.data(), last, value);
  }
  if (r.ec != std::errc{} || r.ptr != last) return std::nullopt;
  return value;
}

bool same_double(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
  return std::memcmp(&*a, &*b, sizeof(double)) == 0;  // -0 and 0 differ
}

template <class T>
T load(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// True when `text` is entirely well-formed UTF-8 (no surrogates, no overlongs).
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  switch (mode) {
    case 0:
      FUZZ_CHECK(wire::parse_int32(text) == reference<int32_t>(text));
      FUZZ_CHECK(wire::parse_int64(text) == reference<int64_t>(text));
      break;
    case 1:
      FUZZ_CHECK(same_double(wire::parse_double(text), reference<double>(text)));
      break;
    case 2: {
      if (size < 8) return 0;
      const double d = load<double>(data);
      FUZZ_CHECK(same_double(wire::parse_double(wire::format_double(d)), d));
      const int64_t i64 = load<int64_t>(data);
      FUZZ_CHECK(wire::parse_int64(std::to_string(i64)) == i64);
      const int32_t i32 = load<int32_t>(data);
      FUZZ_CHECK(wire::parse_int32(std::to_string(i32)) == i32);
      break;
    }
    case 3: {
      const std::string escaped = wire::encode_unicode_escapes(text);
      const std::string decoded = wire::decode_unicode_escapes(text);
      FUZZ_CHECK(decoded.size() <= text.size());
      if (text.find('\\') != std::string_view::npos) break;
      FUZZ_CHECK(wire::decode_unicode_escapes(escaped) == text);
      if (is_utf8(text)) FUZZ_CHECK(is_ascii(escaped));
      break;
    }
  }
  return 0;
}
