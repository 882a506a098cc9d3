/*
 * Turns values into NUL-terminated text fields and back. Writer appends behind four reserved
 * bytes, which finish() fills in last because the length is not known earlier. Incoming bytes go
 * through check_payload(), then split_message_id() takes the id off the front, and a Reader can
 * walk the rest in wire order. The numeric reads share raw(), which moves past a field before its
 * text is judged, so a malformed number does not put later reads out of step.
 */
#include "wire_fields.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "quire/tws/messages.hpp"
#include "wire_number.hpp"

namespace quire::tws::wire {

Writer& Writer::str(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) {
    out_ += text;
  } else {
    // A NUL kept here would end the field early and shift every later field by one for the reader.
    for (char c : text) {
      if (c != '\0') out_ += c;
    }
  }
  out_ += '\0';
  return *this;
}

Writer& Writer::integer(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, ec == std::errc{} ? ptr : buf);
  out_ += '\0';
  return *this;
}

Writer& Writer::dbl(double value) {
  append_double(out_, value);
  out_ += '\0';
  return *this;
}

std::string Writer::finish() {
  // Big-endian length of the payload, not counting these four bytes: a payload of 300 bytes is
  // written as 00 00 01 2C.
  const auto n = static_cast<uint32_t>(out_.size() - 4);
  out_[0] = static_cast<char>((n >> 24) & 0xFF);
  out_[1] = static_cast<char>((n >> 16) & 0xFF);
  out_[2] = static_cast<char>((n >> 8) & 0xFF);
  out_[3] = static_cast<char>(n & 0xFF);
  // Returning a member does not move it implicitly; without std::move the frame would be copied.
  return std::move(out_);
}

std::string Reader::describe(std::string_view what) const {
  std::string out = message_;
  if (message_id_ != kNoMessageId) {
    out += " (";
    out += std::to_string(message_id_);
    out += ')';
  }
  out += ": ";
  out += what;
  return out;
}

void Reader::fail(std::string_view what) {
  if (failed_) return;
  failed_ = true;
  error_ = describe(what);
}

void Reader::fail_missing(const char* field) {
  // fail() ignores later faults by itself; returning here also saves building a text that would be
  // thrown away.
  if (failed_) return;
  fail(std::string("missing field '") + field + "' (message too short)");
}

void Reader::fail_number(const char* field, const char* kind, std::string_view text) {
  if (failed_) return;
  std::string what = "field '";
  what += field;
  what += "' is not ";
  what += kind;
  what += ": \"";
  // Keep the quoted text short and printable so the message stays readable.
  for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    what += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (text.size() > 40) what += "...";
  what += '"';
  fail(what);
}

int32_t Reader::int32(const char* field) {
  const auto text = raw(field);
  // A missing field arrives here as empty text too. raw() has recorded the fault by then, so the 0
  // is only a placeholder.
  if (text.empty()) return 0;
  const auto value = parse_int32(text);
  if (!value) {
    fail_number(field, "a 32-bit integer", text);
    return 0;
  }
  return *value;
}

int64_t Reader::int64(const char* field) {
  const auto text = raw(field);
  if (text.empty()) return 0;
  const auto value = parse_int64(text);
  if (!value) {
    fail_number(field, "a 64-bit integer", text);
    return 0;
  }
  return *value;
}

double Reader::dbl(const char* field) {
  const auto text = raw(field);
  if (text.empty()) return 0.0;
  const auto value = parse_double(text);
  if (!value) {
    fail_number(field, "a number", text);
    return 0.0;
  }
  return *value;
}

double Reader::decimal(const char* field) {
  const auto text = raw(field);
  // NaN keeps "no value" apart from a real size of 0, so callers must test with isnan. Malformed
  // text gives 0.0 and a recorded fault instead.
  if (text.empty() || is_unset_decimal_text(text)) return std::numeric_limits<double>::quiet_NaN();
  const auto value = parse_double(text);
  if (!value) {
    fail_number(field, "a decimal number", text);
    return 0.0;
  }
  return *value;
}

// The version also decides what an empty size means: 0 through int64() for older servers, NaN
// through decimal() for newer ones.
double Reader::size(const char* field, int server_version) {
  if (server_version >= sv::kFractionalSizes) return decimal(field);
  return static_cast<double>(int64(field));
}

std::string Reader::decimal_text(const char* field) {
  const auto text = raw(field);
  // The parse is only a check. The characters are returned as received, so "1.50" keeps the
  // trailing zero that a double would lose.
  if (!text.empty() && !parse_double(text)) fail_number(field, "a decimal number", text);
  return std::string(text);
}

std::size_t Reader::remaining_fields() const {
  std::size_t n = 0;
  // Each field ends in exactly one NUL, so counting NULs counts fields, empty ones included.
  for (const char* p = p_; p < end_; ++p) n += (*p == '\0');
  return n;
}

Status Reader::status() const {
  if (failed_) return make_error(error_);
  if (!at_end()) {
    return make_error(
        describe(std::to_string(remaining_fields()) + " unexpected field(s) after the last one"));
  }
  return {};
}

Status check_payload(std::string_view payload) {
  if (payload.empty()) return make_error("empty message");
  if (payload.back() != '\0') {
    return make_error("malformed message: the last field is not NUL-terminated");
  }
  return {};
}

}  // namespace quire::tws::wire

namespace quire::tws::wire {

Result<Head> split_message_id(std::string_view payload) {
  if (auto st = check_payload(payload); !st) return std::move(st).take_error();
  // check_payload() has made sure a NUL exists, so nul + 1 is at most the payload's size and the
  // substr below cannot throw. A message with nothing but an id gives an empty rest.
  const auto nul = payload.find('\0');
  const auto text = payload.substr(0, nul);
  const auto id = parse_int32(text);
  if (!id) {
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < 20; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return make_error("malformed message: the message id \"" + shown + "\" is not a number");
  }
  // `rest` is a view into the payload, whose bytes must outlive the Head.
  return Head{*id, payload.substr(nul + 1)};
}

}  // namespace quire::tws::wire
