#pragma once
// Wire bytes written and read by hand in the codec tests. In the test strings '|' stands for
// the NUL that ends every field.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quire::test {

// "a|b|" -> "a\0b\0"
inline std::string fields(std::string_view bars) {
  std::string out(bars);
  std::replace(out.begin(), out.end(), '|', '\0');
  return out;
}

// "a\0b\0" -> "a|b|"
inline std::string bars(std::string_view payload) {
  std::string out(payload);
  std::replace(out.begin(), out.end(), '\0', '|');
  return out;
}

// A frame's payload: everything after its four-byte length.
inline std::string_view payload_of(const std::string& frame_bytes) {
  return std::string_view(frame_bytes).substr(4);
}

inline std::size_t field_count(std::string_view payload) {
  return static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\0'));
}

// "41 50 49": upper-case hex pairs separated by spaces.
inline std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// A length prefix: four bytes, big-endian.
inline std::string be32(uint32_t n) {
  std::string out(4, '\0');
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out;
}

}  // namespace quire::test
