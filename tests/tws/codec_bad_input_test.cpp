// What a broken or hostile peer can send: every case ends in a clear error, a wait for more
// bytes, or a skip, never a crash or a hang.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quire/tws/codec.hpp"
#include "wire_bytes.hpp"

namespace quire::tws {
namespace {

using test::be32;
using test::fields;

// Feeds malformed, truncated and unexpected bytes to the codec and checks how it answers. Tables
// of payloads go through the server and client message decoders, where expect_outcome sorts the
// answer into a message, a skip or an error with given words. Further tables cover the request id
// peek, the server hello and the client handshake. The last tests drive FrameReader, which gathers
// appended bytes and hands out a payload once its length prefix and body are complete. Bad content
// is thus tested apart from bad framing.
enum class Outcome { Message, Skipped, Error };

struct PayloadCase {
  const char* name;
  std::string payload;  // '|' for NUL
  // The server version passed to the decoder. It decides which fields a layout has, so the same
  // payload can be good at one version and an error at another.
  int sv;
  Outcome outcome;
  // An error case with an empty list checks just that decoding failed.
  std::vector<std::string> error_words;  // each must appear in the error text
};

// A decoded message, a skipped one or an error that names each of the case's words.
template <class Message>
void expect_outcome(const Result<std::optional<Message>>& result, const PayloadCase& c) {
  switch (c.outcome) {
    case Outcome::Message:
      // A fatal failure returns from this helper alone, before value() is touched, so the caller's
      // loop still runs the rows after it.
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(result.value().has_value());
      break;
    case Outcome::Skipped:
      // A skip is a success that holds no message. That keeps an id the codec does not know apart
      // from a payload it could not read.
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_FALSE(result.value().has_value());
      break;
    case Outcome::Error:
      ASSERT_FALSE(result.ok());
      for (const auto& word : c.error_words) {
        // Matching single words leaves the wording of an error free to change, as long as it still
        // names the message, field or value listed in the row.
        EXPECT_NE(result.error().find(word), std::string::npos)
            << "\"" << word << "\" not in: " << result.error();
      }
      break;
  }
}

// Several rows hang on the version. At 162 a depth size is an integer, so "0.5" fails. At 145 the
// L2 row has no isSmartDepth yet, so its last "1" is a surplus field. At 176 the error message
// needs one more field than "farm OK|" supplies. The two secIdListCount rows hold a count the peer
// made up, one far beyond the fields that follow and one negative, and both must be refused by
// name.
std::vector<PayloadCase> server_payload_cases() {
  return {
      {"empty payload", "", 176, Outcome::Error, {"empty"}},
      {"last field not terminated",
       "13|1|9000|0|ARCA|0|1|235.84|300|1",
       176,
       Outcome::Error,
       {"NUL"}},
      {"ends mid-field", "4|2|-1|2104|Market data farm", 176, Outcome::Error, {"NUL"}},
      {"non-numeric id", "abc|1|", 176, Outcome::Error, {"message id", "abc"}},
      {"empty id", "|1|", 176, Outcome::Error, {"message id"}},
      {"unknown id", "81|1|2|3|", 176, Outcome::Skipped, {}},
      {"negative unknown id", "-5|", 176, Outcome::Skipped, {}},
      {"non-numeric price",
       "13|1|9000|0|ARCA|0|1|abc|300|1|",
       176,
       Outcome::Error,
       {"updateMktDepthL2 (13)", "price", "abc"}},
      {"price with trailing junk",
       "13|1|9000|0|ARCA|0|1|235.84x|300|1|",
       176,
       Outcome::Error,
       {"price"}},
      {"price out of range", "13|1|9000|0|ARCA|0|1|1e400|300|1|", 176, Outcome::Error, {"price"}},
      {"non-numeric size",
       "13|1|9000|0|ARCA|0|1|235.84|lots|1|",
       176,
       Outcome::Error,
       {"size", "lots"}},
      {"fractional size before 163",
       "12|1|9000|0|0|1|235.84|0.5|",
       162,
       Outcome::Error,
       {"updateMktDepth (12)", "size"}},
      {"int overflow",
       "13|1|2147483648|0|ARCA|0|1|235.84|300|1|",
       176,
       Outcome::Error,
       {"tickerId", "2147483648"}},
      {"plus sign", "9|1|+5|", 176, Outcome::Error, {"orderId"}},
      {"spaces", "9|1| 5|", 176, Outcome::Error, {"orderId"}},
      {"missing isSmartDepth",
       "13|1|9000|0|ARCA|0|1|235.84|300|",
       176,
       Outcome::Error,
       {"updateMktDepthL2 (13)", "isSmartDepth", "missing"}},
      {"missing everything", "13|", 176, Outcome::Error, {"missing", "version"}},
      {"missing advancedOrderRejectJson",
       "4|2|-1|2104|farm OK|",
       176,
       Outcome::Error,
       {"error (4)", "advancedOrderRejectJson"}},
      {"extra field", "9|1|1|surplus|", 176, Outcome::Error, {"nextValidId (9)", "unexpected"}},
      {"L2 at 145 has no flag",
       "13|1|9000|0|ARCA|0|1|235.84|300|1|",
       145,
       Outcome::Error,
       {"unexpected"}},
      {"tick type BidAsk",
       "99|1003|3|1745600000|1.5|1.6|10|20|0|",
       176,
       Outcome::Error,
       {"tickByTick (99)", "BidAsk", "1003"}},
      {"tick type MidPoint", "99|1003|4|1745600000|1.55|", 176, Outcome::Error, {"MidPoint"}},
      {"tick type None", "99|1003|0|1745600000|", 176, Outcome::Error, {"None"}},
      {"tick type unknown", "99|1003|9|1745600000|", 176, Outcome::Error, {"unknown", "9"}},
      {"bad time", "99|1003|2|soon|189.5|100|0|ISLAND||", 176, Outcome::Error, {"time"}},
      {"secIdListCount too large",
       "10|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||OT|SMART|1|0|APPLE|NASDAQ||I|C|"
       "S|US/Eastern|H|L|||2000000000|ISIN|X|1|||26||COMMON|1|1|1|",
       176,
       Outcome::Error,
       {"secIdListCount", "2000000000"}},
      {"secIdListCount negative",
       "10|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||OT|SMART|1|0|APPLE|NASDAQ||I|C|"
       "S|US/Eastern|H|L|||-1|1|||26||COMMON|1|1|1|",
       176,
       Outcome::Error,
       {"secIdListCount", "-1"}},
      {"bad minSize",
       "10|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||OT|SMART|1|0|APPLE|NASDAQ||I|C|"
       "S|US/Eastern|H|L|||0|1|||26||COMMON|x|1|1|",
       176,
       Outcome::Error,
       {"minSize"}},
      {"invalid UTF-8 in market maker carried",
       "13|1|9000|0|\xFF\xC3|0|1|235.84|300|1|",
       176,
       Outcome::Message,
       {}},
      {"NUL-only fields read as zeros", "13||||||||||", 176, Outcome::Message, {}},
  };
}

TEST(CodecBadInput, ServerPayloads) {
  for (const auto& c : server_payload_cases()) {
    SCOPED_TRACE(c.name);
    // The template parameter is deduced from the decoder's return type, so this helper serves
    // server and client messages alike.
    expect_outcome(decode_server_message(fields(c.payload), c.sv), c);
  }
}

// Message ids are numbered separately for each direction: here 10 is reqMktDepth and 9 is
// reqContractDetails, while from the server they are contract data and nextValidId. A payload must
// therefore go to the decoder for its side. The row without issuerId is the layout of version 164,
// which is one field short at 176.
TEST(CodecBadInput, ClientPayloads) {
  const PayloadCase cases[] = {
      {"unknown id", "82|", 176, Outcome::Skipped, {}},
      {"startApi", "71|2|7||", 176, Outcome::Message, {}},
      {"mid-field", "71|2|7", 176, Outcome::Error, {"NUL"}},
      {"non-numeric client id", "71|2|seven||", 176, Outcome::Error, {"startApi (71)", "clientId"}},
      {"missing capabilities",
       "71|2|7|",
       176,
       Outcome::Error,
       {"startApi (71)", "optionalCapabilities"}},
      {"depth request without options",
       "10|5|1|0|AAPL|STK||0|||SMART||USD|||10|1|",
       176,
       Outcome::Error,
       {"reqMktDepth (10)", "mktDepthOptions"}},
      {"non-numeric rows",
       "10|5|1|0|AAPL|STK||0|||SMART||USD|||ten|1||",
       176,
       Outcome::Error,
       {"numRows", "ten"}},
      {"details request missing issuerId",
       "9|8|9000|0|TSLA|STK||0|||SMART||USD|||0|||",
       176,
       Outcome::Error,
       {"issuerId"}},
      {"cancel with surplus", "98|1|2|", 176, Outcome::Error, {"unexpected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(decode_client_message(fields(c.payload), c.sv), c);
  }
}

// peek_request_id finds the request id without a full decode, so it still answers when a later
// field is bad, as with the price "abc" in the second row. Where the id sits depends on the
// message: straight after the message id for 99, after a version field for 12, 13 and 52, and for
// 10 on either side of that change at server version 164.
TEST(CodecBadInput, RequestIdOfUndecodablePayloads) {
  struct Row {
    const char* payload;
    int sv;
    // nullopt means that the payload has no readable request id. It differs from 0, which is what
    // an empty id field gives.
    std::optional<int32_t> id;
  };
  // For message 4 the version field picks the layout. "1" means the old one without an id, and an
  // empty version gives nullopt as well, but the unreadable "x" still lets the 7 through. The
  // "9|1|1|" row gives nullopt because its number is an order id. In the last row the 5 has no
  // closing NUL, so it does not count as a field.
  const Row rows[] = {
      {"99|1003|3|1745600000|1.5|1.6|10|20|0|", 176, 1003},
      {"13|1|9000|0|ARCA|0|1|abc|300|1|", 176, 9000},
      {"12|1|77|", 176, 77},
      {"4|2|5|200|No security definition||", 176, 5},
      {"10|9000|AAPL|", 176, 9000},
      {"10|8|9000|AAPL|", 163, 9000},
      {"52|1|9000|", 176, 9000},
      {"4|2||200|No security definition||", 176, 0},  // "" reads as 0, as in decoding
      {"13|1||0|ARCA|0|1|abc|300|1|", 176, 0},
      {"4|1|7|", 176, std::nullopt},  // the legacy error layout: "7" is its text
      {"4||7|", 176, std::nullopt},
      {"4|x|7|", 176, 7},
      {"10|2|123|STK|", 150, std::nullopt},  // contract data before 3: "123" is its symbol
      {"10|2|123|STK|", 176, 2},             // from 164 there is no version field
      {"9|1|1|", 176, std::nullopt},
      {"13|1|x|", 176, std::nullopt},
      {"13|1|", 176, std::nullopt},
      {"13|1|5", 176, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    EXPECT_EQ(peek_request_id(fields(row.payload), row.sv), row.id);
  }
}

// The hello carries no message id: its first field is the server version and its second the
// connection time, so it has a decoder of its own.
TEST(CodecBadInput, ServerHello) {
  struct Row {
    const char* payload;
    bool ok;
    // Text the error must contain; left empty in the row that succeeds, where it is not looked at.
    const char* word;
  };
  const Row rows[] = {
      {"176|20261215 12:00:00 EST|", true, ""},
      {"abc|20261215 12:00:00 EST|", false, "server version"},
      {"|20261215 12:00:00 EST|", false, "server version"},
      {"176|", false, "connection time"},
      {"176|t", false, "NUL"},
      {"176|t|x|", false, "unexpected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    const auto hello = decode_server_hello(fields(row.payload));
    EXPECT_EQ(hello.ok(), row.ok);
    // The check above is not fatal, so this guard keeps error() from being called on a hello that
    // decoded against expectation.
    if (!row.ok && !hello.ok()) {
      EXPECT_NE(hello.error().find(row.word), std::string::npos) << hello.error();
    }
  }
}

// The handshake is the prefix "API" with a NUL, a four-byte big-endian length and then the version
// text. Input that is right so far but too short must ask for more, while input that can no longer
// become right must fail at once.
TEST(CodecBadInput, Handshake) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string bytes;
    enum { Done, More, Error } outcome;
  };
  // The s suffix matters: without it a literal would be cut at its first NUL when turned into a
  // string. The legacy client row is written as two literals because "\0" directly followed by 7
  // would be read as one octal escape. The lengths match the text that follows, for example 9 for
  // "v100..176", except where a row cuts the text short or tests the length itself.
  const Row rows[] = {
      {"complete", "API\0"s + be32(9) + "v100..176", Row::Done},
      {"single version", "API\0"s + be32(4) + "v176", Row::Done},
      {"prefix only", "AP", Row::More},
      {"prefix and half the length", "API\0\0\0"s, Row::More},
      {"version cut short", "API\0"s + be32(9) + "v100.", Row::More},
      {"wrong prefix", "GET / HTTP/1.1\r\n", Row::Error},
      {"legacy client",
       "62\0"s
       "7\0"s,
       Row::Error},
      {"zero length", "API\0"s + be32(0), Row::Error},
      {"oversize length", "API\0"s + be32(0x01000000), Row::Error},
      {"no v", "API\0"s + be32(8) + "100..176", Row::Error},
      {"not numbers", "API\0"s + be32(7) + "va..176", Row::Error},
      {"missing max", "API\0"s + be32(6) + "v100..", Row::Error},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Reset for each row, so a count left by an earlier handshake cannot satisfy the check below.
    std::size_t consumed = 0;
    const auto result = decode_handshake(row.bytes, consumed);
    switch (row.outcome) {
      case Row::Done:
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(result.value().has_value());
        // The count covers prefix, length and text: 4 + 4 + 9 = 17 bytes in the first row. A
        // caller needs it to know where the bytes after the handshake begin.
        EXPECT_EQ(consumed, row.bytes.size());
        break;
      case Row::More:
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_FALSE(result.value().has_value());
        break;
      case Row::Error:
        EXPECT_FALSE(result.ok());
        break;
    }
  }
}

TEST(CodecBadInput, FrameLengthLimits) {
  {  // one byte over the limit poisons the reader for good
    FrameReader reader;
    // Just three bytes of the body are supplied, so the error has to come from the prefix alone
    // and not after waiting for a body of that size.
    reader.append(be32(static_cast<uint32_t>(kMaxFrameSize) + 1) + "abc");
    auto first = reader.next();
    ASSERT_FALSE(first.ok());
    EXPECT_NE(first.error().find("exceeds"), std::string::npos) << first.error();
    // After a bad length there is no way to tell where the next frame starts, so later bytes must
    // not bring the reader back to life.
    reader.append(fields("9|1|1|"));
    EXPECT_FALSE(reader.next().ok());
  }
  {  // 0xFFFFFFFF: the largest prefix
    FrameReader reader;
    // Read as a signed 32-bit number this prefix would be -1, and adding the 4 prefix bytes in 32
    // bits would wrap round to 3. Either slip would let it pass a simple limit check.
    reader.append(be32(0xFFFFFFFFu));
    EXPECT_FALSE(reader.next_view().ok());
  }
  {  // exactly the limit is allowed: the reader waits for the bytes
    FrameReader reader;
    reader.append(be32(static_cast<uint32_t>(kMaxFrameSize)));
    reader.append(std::string(1000, 'x'));
    const auto r = reader.next();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value().has_value());
    // The 4 prefix bytes and the 1000 body bytes all stay counted until the frame is complete.
    EXPECT_EQ(reader.buffered(), 1004u);
  }
  {  // a zero-length frame comes out empty; decoding it is the error
    FrameReader reader;
    reader.append(be32(0));
    const auto r = reader.next();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value().has_value());
    EXPECT_FALSE(decode_server_message(*r.value(), 176).ok());
  }
}

// A stream of several frames, fed in chunks of every size from 1 byte to all at once, gives
// the same payloads in the same order.
TEST(CodecBadInput, FramesSplitAtEveryBoundary) {
  // The last payload is 301 bytes long, so its length prefix is 00 00 01 2D with two non-zero
  // bytes. A split between them shows up any mistake in putting the length together.
  const std::vector<std::string> payloads = {
      fields("176|20261215 12:00:00 EST|"),
      fields("15|1|DU1234567|"),
      fields("9|1|1|"),
      fields("4|2|-1|2104|Market data farm connection is OK:usfarm||"),
      fields("13|1|9000|0|OVERNIGHT|0|1|235.84|300|1|"),
      fields("99|1003|2|1745600000|189.5|100|0|ISLAND||"),
      std::string(300, 'z') + '\0',
  };
  std::string stream;
  for (const auto& p : payloads) stream += frame(p);

  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    FrameReader reader;
    std::vector<std::string> out;
    // substr shortens the last piece when the stream length is not a multiple of the chunk size.
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.append(std::string_view(stream).substr(at, chunk));
      // One append may complete several frames or none, so the reader is drained until it reports
      // that it needs more. With the largest chunk a single append yields all seven payloads.
      while (true) {
        auto next = reader.next();
        ASSERT_TRUE(next.ok()) << next.error();
        if (!next.value().has_value()) break;
        out.push_back(*next.value());
      }
    }
    EXPECT_EQ(out, payloads);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// A truncated frame waits; the rest of it completes it.
TEST(CodecBadInput, TruncatedFrameWaits) {
  const std::string bytes = frame(fields("13|1|9000|0|OVERNIGHT|0|1|235.84|300|1|"));
  // The first four cuts, 0 to 3, end before the length prefix is whole; later ones end inside the
  // body. The full length is left out, since nothing would be missing then.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    FrameReader reader;
    reader.append(bytes.substr(0, cut));
    auto first = reader.next_view();
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(first.value().has_value()) << "cut at " << cut;
    // Asking too early must not use up any bytes: the second half is added to what the reader
    // already holds, and the joined frame has to decode.
    reader.append(bytes.substr(cut));
    auto second = reader.next_view();
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.value().has_value()) << "cut at " << cut;
    EXPECT_TRUE(decode_server_message(*second.value(), 176).ok());
  }
}

}  // namespace
}  // namespace quire::tws
