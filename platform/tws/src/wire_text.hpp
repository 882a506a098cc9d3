#pragma once
// The \uXXXX escapes that gateways from server version 153 put in error texts and long names.

#include <string>
#include <string_view>

namespace quire::tws::wire {

// Replaces every well-formed \uXXXX escape (a surrogate pair as one character) by its UTF-8
// bytes. Anything else, malformed escapes and lone surrogates included, is kept byte for byte.
std::string decode_unicode_escapes(std::string_view text);

// The inverse, for the gateway's side: every well-formed UTF-8 sequence outside ASCII becomes
// \uXXXX (two escapes above U+FFFF); bytes that are not valid UTF-8 are written unchanged.
std::string encode_unicode_escapes(std::string_view text);

// A free text (an error text, a long name) as written for, and read from, a peer at
// `server_version`: escaped from 153 on, raw before.
std::string text_for_wire(std::string_view text, int server_version);
std::string text_from_wire(std::string_view text, int server_version);

}  // namespace quire::tws::wire
