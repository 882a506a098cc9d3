// Framing and the opening handshake.

#include <charconv>
#include <cstring>

#include "quire/tws/codec.hpp"

namespace quire::tws {
namespace {

// The explicit length keeps the trailing NUL, at which a view built from the bare literal would
// stop. The offsets 4 and 8 in decode_handshake count on all four bytes.
constexpr std::string_view kApiPrefix{"API\0", 4};

void put_u32(std::string& out, uint32_t n) {
  out += static_cast<char>((n >> 24) & 0xFF);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
}

// Goes through unsigned char because a byte of 0x80 or above is negative where plain char is
// signed. The bytes 00 00 01 2C give 300. The caller must have checked that four bytes are there.
uint32_t get_u32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

// Succeeds only when the number fills the whole text: "157x" fails because parsing stops before
// the end, though out may already hold 157 by then.
bool parse_version(std::string_view text, int& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc{} && ptr == text.data() + text.size();
}

}  // namespace

std::string encode_handshake(int min_version, int max_version, std::string_view options) {
  std::string versions = "v" + std::to_string(min_version) + ".." + std::to_string(max_version);
  if (!options.empty()) {
    versions += ' ';
    versions += options;
  }
  std::string out(kApiPrefix);
  // The length counts the version text and options but not the prefix: for 100, 187 and no options
  // it is 9, for "v100..187", and the whole handshake is 17 bytes.
  put_u32(out, static_cast<uint32_t>(versions.size()));
  out += versions;
  return out;
}

Result<std::optional<HandshakeRequest>> decode_handshake(std::string_view bytes,
                                                         std::size_t& consumed) {
  // Compares only what has arrived, so a lone "AP" waits for more while a wrong first byte fails
  // at once.
  const std::size_t have = std::min(bytes.size(), kApiPrefix.size());
  if (bytes.substr(0, have) != kApiPrefix.substr(0, have)) {
    return make_error("not a TWS API handshake: the stream does not start with \"API\\0\"");
  }
  // Nullopt asks the caller to try again with more bytes; consumed is left untouched.
  if (bytes.size() < 8) return std::optional<HandshakeRequest>{};
  const uint32_t length = get_u32(bytes.data() + 4);
  // Checked before waiting for the text, so an absurd length fails now instead of leaving the
  // caller waiting for bytes.
  if (length == 0 || length > kMaxFrameSize) {
    return make_error("handshake: version string length " + std::to_string(length) +
                      " is out of range");
  }
  if (bytes.size() - 8 < length) return std::optional<HandshakeRequest>{};

  std::string_view text = bytes.substr(8, length);
  HandshakeRequest request;
  const auto space = text.find(' ');
  if (space != std::string_view::npos) {
    request.options = std::string(text.substr(space + 1));
    text = text.substr(0, space);
  }
  const auto bad = [&] {
    return make_error("handshake: malformed version range \"" + std::string(text) +
                      "\" (expected \"v<min>..<max>\")");
  };
  if (text.empty() || text.front() != 'v') return bad();
  text.remove_prefix(1);
  const auto dots = text.find("..");
  // A lone version such as "v100" stands for the range 100 to 100.
  if (dots == std::string_view::npos) {
    if (!parse_version(text, request.min_version)) return bad();
    request.max_version = request.min_version;
  } else if (!parse_version(text.substr(0, dots), request.min_version) ||
             !parse_version(text.substr(dots + 2), request.max_version)) {
    return bad();
  }
  // Set on success alone; bytes past this point are not part of the handshake.
  consumed = 8 + length;
  return std::optional<HandshakeRequest>{std::move(request)};
}

std::string frame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  put_u32(out, static_cast<uint32_t>(payload.size()));
  out += payload;
  return out;
}

void FrameReader::append(std::string_view bytes) {
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Drop what has been handed out once it is at least half the buffer: amortised O(1) per byte.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

// The view points into buffer_, so it holds only until the next append(), which may erase or
// reallocate. A length of 0 gives an empty payload, which is not the same as nullopt.
Result<std::optional<std::string_view>> FrameReader::next_view() {
  if (poisoned_) return make_error(poison_);
  const std::size_t have = buffer_.size() - start_;
  if (have < 4) return std::optional<std::string_view>{};
  const uint32_t length = get_u32(buffer_.data() + start_);
  if (length > kMaxFrameSize) {
    poisoned_ = true;
    poison_ = "frame length " + std::to_string(length) + " exceeds the limit of " +
              std::to_string(kMaxFrameSize) + " bytes; the stream cannot be resynchronised";
    return make_error(poison_);
  }
  // start_ stays put for a partial frame, so the next call reads the same length again.
  if (have - 4 < length) return std::optional<std::string_view>{};
  std::string_view payload(buffer_.data() + start_ + 4, length);
  start_ += 4 + length;
  return std::optional<std::string_view>{payload};
}

// Copies the payload, so the result outlives later append() calls.
Result<std::optional<std::string>> FrameReader::next() {
  auto view = next_view();
  if (!view) return std::move(view).take_error();
  if (!*view) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(**view)};
}

}  // namespace quire::tws
