#include <array>
#include <string>
#include <string_view>

#include "quire/gui/commands.hpp"

namespace quire::gui {

namespace {

// White space as Unicode counts it, in UTF-8: a symbol pasted from a web page often carries a
// no-break space.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leading_space(std::string_view s) {
  for (std::string_view w : kWhiteSpace) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::string_view w : kWhiteSpace) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

}  // namespace

std::string normalize_symbol(std::string_view symbol) {
  while (std::size_t n = leading_space(symbol)) symbol.remove_prefix(n);
  while (std::size_t n = trailing_space(symbol)) symbol.remove_suffix(n);
  std::string out(symbol);
  // Stock symbols are ASCII; other bytes (parts of UTF-8 sequences) pass unchanged.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int32_t depth_as_rows(std::size_t depth) {
  // Conversion of an unsigned value to a signed type is modular since C++20.
  return static_cast<int32_t>(static_cast<uint32_t>(depth));
}

}  // namespace quire::gui
