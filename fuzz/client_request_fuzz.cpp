// The simulator's read path: a client's handshake, then framed requests, decoded and logged as
// JSON.
//
// Input: the bytes a client sends. Besides crashes and undefined behaviour it checks that
//   - the request log line is valid JSON whatever bytes the request carried;
//   - a decoded request encodes and decodes back to the same request (compared as its log
//     line, where NaN and -NaN read alike).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "handshake.hpp"
#include "quire/tws/codec.hpp"
#include "request_json.hpp"

using namespace quire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t consumed = 0;
  auto hello = tws::decode_handshake(bytes, consumed);
  if (!hello || !hello->has_value()) return 0;
  FUZZ_CHECK(consumed <= bytes.size());
  const auto sv =
      sim::negotiate_version((*hello)->min_version, (*hello)->max_version, tws::kMaxServerVersion);
  if (!sv) return 0;
  FUZZ_CHECK(*sv >= tws::kMinServerVersion && *sv <= tws::kMaxServerVersion);
  FUZZ_CHECK(*sv >= (*hello)->min_version && *sv <= (*hello)->max_version);

  tws::FrameReader reader;
  reader.append(bytes.substr(consumed));
  while (true) {
    auto payload = reader.next();
    if (!payload || !payload->has_value()) break;
    auto request = tws::decode_client_message(**payload, *sv);
    if (!request || !request->has_value()) continue;
    const std::string line = sim::request_json(**request);
    FUZZ_CHECK(nlohmann::json::accept(line));

    const std::string frame = tws::encode(**request, *sv);
    FUZZ_CHECK(frame.size() >= 4);
    auto again = tws::decode_client_message(std::string_view(frame).substr(4), *sv);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->has_value());
    FUZZ_CHECK(sim::request_json(**again) == line);
  }
  return 0;
}
