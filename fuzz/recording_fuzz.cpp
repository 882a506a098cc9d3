// The recording reader (quire-gateway-sim --replay) and the catalog built from what it reads.
//
// Input: a recording file, whole. Besides crashes and undefined behaviour it checks that
//   - a recording that reads writes back to bytes that read as the same records;
//   - a recording that reads still reads with its last byte cut off (a torn tail is no error);
//   - the catalog can be built from whatever the reader accepted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "recording.hpp"
#include "replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quire::sim;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = parse_recording(bytes);
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  std::string again = encode_header(read->server_version, read->start_unix_us);
  const std::size_t header = again.size();
  int64_t last = 0;
  for (const Record& r : read->records) {
    FUZZ_CHECK(r.offset_us >= last);
    encode_record(again, uint64_t(r.offset_us - last), r.connection, r.kind, r.body);
    last = r.offset_us;
  }
  auto reread = parse_recording(again);
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(reread->note.empty());
  FUZZ_CHECK(reread->records == read->records);
  FUZZ_CHECK(reread->server_version == read->server_version);

  if (again.size() > header) {
    auto cut = parse_recording(std::string_view(again).substr(0, again.size() - 1));
    FUZZ_CHECK(cut.ok());
    FUZZ_CHECK(cut->records.size() + 1 == read->records.size());
    FUZZ_CHECK(!cut->note.empty());
  }
  (void)build_catalog(*read);
  return 0;
}
