#pragma once
// Field-level reading and writing of one message payload: NUL-terminated text fields.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quire/result.hpp"

namespace quire::tws::wire {

// Builds one frame: the 4-byte length is patched in by finish().
class Writer {
 public:
  Writer() { out_.assign(4, '\0'); }
  Writer& str(std::string_view text);  // a NUL inside the text cannot travel and is dropped
  Writer& integer(int64_t value);
  Writer& dbl(double value);
  Writer& boolean(bool value) { return str(value ? "1" : "0"); }
  std::string finish();  // the frame; the writer is spent

 private:
  std::string out_;
};

// Walks the fields of one payload without copying them. The first fault (missing field,
// malformed number) is kept and later reads return defaults, so a decoder reads straight
// through and asks status() once at the end. Texts name the message and the field.
class Reader {
 public:
  // `message` names the message in error texts, followed by its id when one is given, e.g.
  // "updateMktDepthL2 (13)". The payload must have passed check_payload().
  Reader(std::string_view payload, const char* message, int message_id = kNoMessageId)
      : p_(payload.data()),
        end_(payload.data() + payload.size()),
        message_(message),
        message_id_(message_id) {}

  std::string_view raw(const char* field) {
    if (p_ >= end_) {
      fail_missing(field);
      return {};
    }
    // Fields are a few bytes long: a plain scan beats a memchr call. check_payload() guarantees
    // a NUL before end_.
    const char* nul = p_;
    while (*nul != '\0') ++nul;
    std::string_view text(p_, static_cast<std::size_t>(nul - p_));
    p_ = nul + 1;
    return text;
  }
  void skip(const char* field) { (void)raw(field); }
  std::string str(const char* field) { return std::string(raw(field)); }
  int32_t int32(const char* field);                              // "" reads as 0
  int64_t int64(const char* field);                              // "" reads as 0
  bool boolean(const char* field) { return int32(field) != 0; }  // "" reads as false
  double dbl(const char* field);                                 // "" reads as 0
  double decimal(const char* field);  // "" and the gateway's unset texts read as NaN
  double size(const char* field, int server_version);  // Decimal from 163, integer before
  std::string decimal_text(const char* field);         // kept as text, checked to be a number or ""

  bool failed() const { return failed_; }
  bool at_end() const { return p_ >= end_; }
  std::size_t remaining_fields() const;
  // The first fault, or an error for fields left over after the last expected one.
  Status status() const;
  Error error() const { return make_error(error_); }

  void fail(std::string_view what);

 private:
  static constexpr int kNoMessageId = -1;

  std::string describe(std::string_view what) const;  // "<message> (<id>): <what>"
  void fail_missing(const char* field);
  void fail_number(const char* field, const char* kind, std::string_view text);

  const char* p_;
  const char* end_;
  const char* message_;
  int message_id_;
  bool failed_ = false;
  std::string error_;
};

// A payload is a run of NUL-terminated fields: non-empty and ending in NUL.
Status check_payload(std::string_view payload);

struct Head {
  int32_t id = 0;
  std::string_view rest;  // the fields after the message id
};
// Checks the payload and splits off its message id (decimal text, never empty).
Result<Head> split_message_id(std::string_view payload);

}  // namespace quire::tws::wire
