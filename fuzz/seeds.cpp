// Writes the seed corpus of the fuzz targets: valid messages from the codec's encoders, laid
// out as each target reads its input.
//
//   fuzz_seeds DIR      writes DIR/<target>/<name>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quire/tws/codec.hpp"
#include "tws_samples.hpp"

namespace {

using namespace quire::tws;
using quire::test::stock;
namespace fs = std::filesystem;

// Creates missing parent directories first, since opening the file would not. Binary mode keeps
// zero bytes and newlines exactly as given, and a file of the same name is replaced. The stream is
// a temporary, so the file is closed when the statement ends.
void write_seed(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

ContractData aapl_details(int32_t req_id) {
  ContractData m = quire::test::captured_aapl();
  m.req_id = req_id;
  // Ends in a two-byte UTF-8 character, so the seed also carries text outside ASCII.
  m.details.long_name = "APPLE INC \xc3\xa9";
  return m;
}

// One gateway session's worth of messages at `sv`.
std::string server_stream(int sv) {
  // The hello must come first: the target tries decode_server_hello on payload 0 only.
  std::string out = encode(ServerHello{sv, "20261216 04:00:00 EST"});
  const std::vector<ServerMessage> messages{
      ManagedAccounts{"DU1234567"},
      NextValidId{1},
      ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""},
      aapl_details(41),
      ContractDataEnd{41},
      ErrorMessage{42, 200, "No security definition has been found for the request", ""},
      MarketDepthL2{7, 0, "NSDQ", 0, Side::Bid, 189.5, 300, true},
      MarketDepthL2{7, 0, "ARCA", 1, Side::Ask, 189.52, 0.5, true},
      MarketDepthL2{7, 1, "IEX", 2, Side::Ask, 189.53, 100, true},
      MarketDepth{8, 0, 0, Side::Bid, 1.0E-4, 1.0E7},
      ErrorMessage{7, 317, "Market depth data has been RESET.", ""},
      TickByTickLast{9, 2, 1700000000, 189.51, 100, 2, "NSDQ", "T"},
  };
  for (const ServerMessage& m : messages) out += encode(m, sv);
  return out;
}

// The requests are encoded at max_version, the top of the range the handshake offers, so they
// match a reader that settles on that version.
std::string client_stream(int max_version, const std::vector<ClientMessage>& requests) {
  std::string out = encode_handshake(kMinServerVersion, max_version, "+PACEAPI");
  for (const ClientMessage& m : requests) out += encode(m, max_version);
  return out;
}

// The value's bytes in host order, which the target copies straight back into a double.
std::string bytes_of(double value) {
  std::string out(sizeof value, '\0');
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// One change of the book target: operation/side, position, price selector, size, maker.
std::string change(uint8_t op_side, int32_t position, uint8_t price, int16_t size, uint8_t maker) {
  // The length must equal the target's 12-byte change, or every later change in the run would be
  // read out of step. Bytes 9 to 11 stay zero.
  std::string out(12, '\0');
  out[0] = static_cast<char>(op_side);
  std::memcpy(&out[1], &position, sizeof position);
  out[5] = static_cast<char>(price);
  std::memcpy(&out[6], &size, sizeof size);
  out[8] = static_cast<char>(maker);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const fs::path root = argv[1];

  // server_stream: version selector, chunk size, then the stream.
  for (const int sv : {100, 150, 163, 176}) {
    // The target adds the first byte to kMinServerVersion, so storing the difference gives back
    // sv. It reads chunks of 1 + byte % 64, so 7 means 8 bytes at a time, which cuts frames at
    // arbitrary places.
    const std::string head{static_cast<char>(sv - kMinServerVersion), static_cast<char>(7)};
    write_seed(root / "server_stream", "session_" + std::to_string(sv), head + server_stream(sv));
  }

  ReqMktDepth depth{7, stock("AAPL"), 10, true, ""};
  ReqTickByTickData ticks{9, stock("AAPL"), "AllLast", 0, false};
  ReqContractDetails lookup{41, stock("AAPL")};
  lookup.contract.strike = 0.5;
  const std::vector<ClientMessage> requests{
      StartApi{7, ""}, lookup, depth, ticks, CancelMktDepth{7, true}, CancelTickByTickData{9}};
  write_seed(root / "client_request", "session_176", client_stream(176, requests));
  write_seed(root / "client_request", "session_140", client_stream(140, requests));
  // 0xff and 0xfe never occur in UTF-8, and 0xc3 is a lead byte with nothing after it. The target
  // requires the log line to be valid JSON even for such a symbol.
  ReqContractDetails odd{5, stock("\xff\xfe\xc3")};
  write_seed(root / "client_request", "invalid_utf8", client_stream(176, {odd}));

  // The first byte selects the check: 0 integers, 1 decimal text, 2 a raw eight-byte value, 3
  // escaping. It is built as a separate string because a literal starting with a zero byte would
  // convert to an empty string. The int64 text is the largest int64, so the same seed also
  // exercises overflow in the int32 parser.
  const std::vector<std::pair<std::string, std::string>> numbers{
      {"int", std::string(1, '\0') + "-2147483648"},
      {"int64", std::string(1, '\0') + "9223372036854775807"},
      {"price", std::string(1, '\1') + "189.52"},
      {"java", std::string(1, '\1') + "1.0E-4"},
      {"max", std::string(1, '\1') + "1.7976931348623157E308"},
      {"infinity", std::string(1, '\1') + "-Infinity"},
      {"raw_double", std::string(1, '\2') + bytes_of(0.1)},
      {"raw_tiny", std::string(1, '\2') + bytes_of(5e-324)},
      {"text_utf8", std::string(1, '\3') + "caf\xc3\xa9 \xf0\x9f\x93\x88"},
      {"text_escapes", std::string(1, '\3') + "caf\\u00e9 \\ud83d\\udcc8"},
  };
  for (const auto& [name, bytes] : numbers) write_seed(root / "wire_fields", name, bytes);

  // The top bit is clear, which selects rows keyed by position, and 10 % 24 leaves a depth of 10.
  // The third argument of change() indexes the target's price table: 0 is 189.5 and 1 is
  // 189.50001.
  std::string book(1, static_cast<char>(10));  // depth 10
  book += change(0x00, 0, 0, 300, 0);          // bid insert at 189.5
  book += change(0x00, 1, 1, 200, 1);          // same key, another maker
  book += change(0x80, 0, 3, 100, 2);          // ask insert at 189.51
  book += change(0x01, 1, 3, 50, 1);           // bid update
  book += change(0x00, 2, 12, 10, 4);          // NaN price
  book += change(0x02, 0, 0, 0, 0);            // bid delete
  book += change(0x80, 5, 13, 32767, 0x85);    // a huge size
  write_seed(root / "depth_book", "ladder", book);
  return 0;
}
