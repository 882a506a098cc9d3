// The client's read path: a byte stream from a gateway split into frames and decoded.
//
// Input: one byte picks the server version, one the chunk size the stream arrives in; the rest
// is the stream. Besides crashes and undefined behaviour it checks that
//   - the frames do not depend on how the stream was cut into reads;
//   - the request id read without decoding is the decoded message's;
//   - what the decoder accepts, the encoder writes back in a form the decoder accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "quire/tws/codec.hpp"

namespace {

using namespace quire::tws;

struct Frames {
  std::vector<std::string> payloads;
  bool failed = false;
};

Frames split(std::string_view stream, std::size_t chunk) {
  Frames out;
  FrameReader reader;
  for (std::size_t at = 0; at < stream.size() && !out.failed; at += chunk) {
    reader.append(stream.substr(at, chunk));
    while (true) {
      auto next = reader.next();
      if (!next) {
        out.failed = true;
        break;
      }
      if (!next->has_value()) break;
      out.payloads.push_back(std::move(**next));
    }
  }
  return out;
}

std::optional<int32_t> request_id(const ServerMessage& m) {
  if (const auto* e = std::get_if<ErrorMessage>(&m)) return e->id;
  if (const auto* d = std::get_if<ContractData>(&m)) return d->req_id;
  if (const auto* d = std::get_if<ContractDataEnd>(&m)) return d->req_id;
  if (const auto* d = std::get_if<MarketDepth>(&m)) return d->ticker_id;
  if (const auto* d = std::get_if<MarketDepthL2>(&m)) return d->ticker_id;
  if (const auto* d = std::get_if<TickByTickLast>(&m)) return d->req_id;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int sv = kMinServerVersion + data[0] % (kMaxServerVersion - kMinServerVersion + 1);
  const std::size_t chunk = 1 + data[1] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Frames whole = split(stream, stream.size() + 1);
  const Frames cut = split(stream, chunk);
  FUZZ_CHECK(whole.failed == cut.failed);
  FUZZ_CHECK(whole.payloads == cut.payloads);

  for (std::size_t i = 0; i < whole.payloads.size(); ++i) {
    const std::string& payload = whole.payloads[i];
    if (i == 0) (void)decode_server_hello(payload);
    const auto peeked = peek_request_id(payload, sv);
    auto decoded = decode_server_message(payload, sv);
    if (!decoded || !decoded->has_value()) continue;
    const ServerMessage& message = **decoded;
    // -1 is also what the old layouts without an id field decode to: no id to peek then.
    const auto id = request_id(message);
    if (id && *id != -1) FUZZ_CHECK(peeked == id);
    if (peeked) FUZZ_CHECK(peeked == id);
    const std::string again = encode(message, sv);
    FUZZ_CHECK(again.size() >= 4);
    auto redecoded = decode_server_message(std::string_view(again).substr(4), sv);
    FUZZ_CHECK(redecoded.ok());
    FUZZ_CHECK(redecoded->has_value());
    FUZZ_CHECK((*redecoded)->index() == message.index());
  }
  return 0;
}
