/*
 * Converts text between UTF-8 and ASCII escapes, depending on the server version. Decoding finds
 * escapes with hex4() and writes characters with append_utf8(); encoding reads characters with
 * utf8_at() and writes with append_escape(). Neither direction can report an error: where nothing
 * can be converted, the loop copies one byte and tries again at the next. Sender and receiver have
 * to go by the same version, or escapes show up as literal text.
 */
#include "wire_text.hpp"

#include <cstdint>
#include <optional>

#include "quire/tws/messages.hpp"

namespace quire::tws::wire {
namespace {

// Reads the six-character escape that starts exactly at `at`, with hex digits in either case. An
// `at` beyond the end gives nullopt, so the decoder can probe for a second escape without a bounds
// check of its own.
std::optional<uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint32_t value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The lead byte shows the length and each following byte carries six bits, highest first: U+00E9
// becomes C3 A9. Surrogates are not rejected here, so the caller has to filter them out.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_escape(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Length and code point of the well-formed UTF-8 sequence at `at`, or nullopt.
std::optional<std::pair<std::size_t, uint32_t>> utf8_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t len = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + len > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  // `min` rejects overlong forms: E0 80 AF has the right shape but yields 0x2F, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{len, cp};
}

}  // namespace

std::string decode_unicode_escapes(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::string(text);
  std::string out;
  // Decoding never grows the text: six characters become at most three bytes, and a pair of twelve
  // becomes four.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto unit = hex4(text, i);
    if (!unit) {
      out += text[i++];
      continue;
    }
    uint32_t cp = *unit;
    std::size_t used = 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const auto low = hex4(text, i + 6);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {  // a lone high surrogate stays as text
        // Only the backslash is copied. The rest of this escape then passes as ordinary text, and
        // the escape after it is still examined on its own.
        out += text[i++];
        continue;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      used = 12;
    } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
      // A lone low surrogate has no character; U+0000 would cut the text short in C APIs.
      out += text[i++];
      continue;
    }
    append_utf8(out, cp);
    i += used;
  }
  return out;
}

std::string encode_unicode_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += text[i++];
      continue;
    }
    const auto seq = utf8_at(text, i);
    if (!seq) {
      out += text[i++];
      continue;
    }
    const auto [len, cp] = *seq;
    if (cp >= 0x10000) {
      // The reverse split: 0x1F600 - 0x10000 is 0xF600, whose upper bits 0x3D give d83d and whose
      // lower ten bits 0x200 give de00.
      append_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
      append_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      append_escape(out, cp);
    }
    i += len;
  }
  return out;
}

std::string text_for_wire(std::string_view text, int server_version) {
  return server_version >= sv::kEncodeMsgAscii7 ? encode_unicode_escapes(text) : std::string(text);
}

std::string text_from_wire(std::string_view text, int server_version) {
  return server_version >= sv::kEncodeMsgAscii7 ? decode_unicode_escapes(text) : std::string(text);
}

}  // namespace quire::tws::wire
