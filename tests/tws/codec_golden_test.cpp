// Exact bytes: our requests, the gateway's captured replies, numbers and escaped text.
// In the wire strings below '|' stands for the NUL that ends every field.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quire/tws/codec.hpp"
#include "tws_samples.hpp"
#include "wire_bytes.hpp"

namespace quire::tws {
namespace {

using test::bars;
using test::captured_aapl;
using test::fields;
using test::hex;
using test::payload_of;
using test::stock;

// Pins the exact bytes the codec writes and the values it reads. Wire strings are kept with bars
// in place of NULs: fields() turns them into payloads for the decoders, while payload_of() and
// bars() turn encoder output back into the same form. Requests are checked in the encoding
// direction, gateway replies in both. The server version is passed along each time, because it
// selects the fields, number rules and text escapes in force. Later tests narrow down to sides,
// numbers, sizes and escaped text.
TEST(CodecGolden, HandshakeStartApiAndHello) {
  // The length counts just the version text: 9 for "v100..176". With options it is 9 plus a space
  // plus the 8 characters of "+PACEAPI", which makes 18, or hex 12.
  EXPECT_EQ(hex(encode_handshake()), "41 50 49 00 00 00 00 09 76 31 30 30 2E 2E 31 37 36");
  EXPECT_EQ(hex(encode_handshake(100, 176, "+PACEAPI")),
            "41 50 49 00 00 00 00 12 76 31 30 30 2E 2E 31 37 36 20 2B 50 41 43 45 41 50 49");
  // An empty last field still gets its NUL, hence the two zero bytes at the end. The prefix counts
  // terminators too: "71", "2", "7" and "" take 3 + 2 + 2 + 1 = 8 bytes.
  EXPECT_EQ(hex(encode(StartApi{7, ""}, 176)), "00 00 00 08 37 31 00 32 00 37 00 00");

  const std::string hello = encode(ServerHello{176, "20261215 12:00:00 EST"});
  // Hex 1A is 26: "176" and its NUL take 4 bytes, the 21 characters of the time and its NUL
  // another 22.
  EXPECT_EQ(hex(hello.substr(0, 4)), "00 00 00 1A");
  EXPECT_EQ(bars(payload_of(hello)), "176|20261215 12:00:00 EST|");
}

// Our requests for the stock contract: conId, strike and includeExpired travel as zeros.
TEST(CodecGolden, Requests) {
  // Where a message appears at several versions, the rows show fields coming and going. The depth
  // request has an empty primaryExchange after SMART at 149 but not at 146, and loses the
  // isSmartDepth flag at 100. The cancel at 100 drops the flag as well, although the struct sets
  // it to true: a value the version has no field for is left off the wire without an error.
  struct Row {
    const char* name;
    ClientMessage message;
    int sv;
    const char* wire;
  };
  const Row rows[] = {
      {"reqMktDepth 176", ReqMktDepth{1002, stock("AAPL"), 10, true, ""}, 176,
       "10|5|1002|0|AAPL|STK||0|||SMART||USD|||10|1||"},
      {"reqMktDepth 149", ReqMktDepth{1002, stock("AAPL"), 10, true, ""}, 149,
       "10|5|1002|0|AAPL|STK||0|||SMART||USD|||10|1||"},
      {"reqMktDepth 146 (no primaryExchange)", ReqMktDepth{1002, stock("AAPL"), 10, true, ""}, 146,
       "10|5|1002|0|AAPL|STK||0|||SMART|USD|||10|1||"},
      {"reqMktDepth 100 (no isSmartDepth)", ReqMktDepth{1002, stock("AAPL"), 10, false, ""}, 100,
       "10|5|1002|0|AAPL|STK||0|||SMART|USD|||10||"},
      {"cancelMktDepth 176", CancelMktDepth{1002, true}, 176, "11|1|1002|1|"},
      {"cancelMktDepth 100", CancelMktDepth{1002, true}, 100, "11|1|1002|"},
      {"reqContractDetails 164 (captured)", ReqContractDetails{9000, stock("TSLA")}, 164,
       "9|8|9000|0|TSLA|STK||0|||SMART||USD|||0|||"},
      {"reqContractDetails 176 (issuerId)", ReqContractDetails{1001, stock("AAPL")}, 176,
       "9|8|1001|0|AAPL|STK||0|||SMART||USD|||0||||"},
      {"reqTickByTickData 176", ReqTickByTickData{1003, stock("AAPL"), "AllLast", 0, false}, 176,
       "97|1003|0|AAPL|STK||0|||SMART||USD|||AllLast|0|0|"},
      {"reqTickByTickData 137 (no numberOfTicks)",
       ReqTickByTickData{1003, stock("AAPL"), "AllLast", 0, false}, 137,
       "97|1003|0|AAPL|STK||0|||SMART||USD|||AllLast|"},
      {"cancelTickByTickData", CancelTickByTickData{1003}, 176, "98|1003|"},
      {"startApi with capabilities", StartApi{123, "+PACEAPI"}, 176, "71|2|123|+PACEAPI|"},
      {"reqCurrentTime", ReqCurrentTime{}, 176, "49|1|"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = encode(row.message, row.sv);
    const std::string expected = fields(row.wire);
    // Compared with bars so that a failure prints as readable text.
    EXPECT_EQ(bars(payload_of(bytes)), row.wire);
    const auto n = static_cast<uint32_t>(expected.size());
    // payload_of() takes the prefix off, so the check above cannot vouch for it. Here the first
    // four bytes are compared with those frame() writes for the expected payload.
    EXPECT_EQ(bytes.substr(0, 4), frame(expected).substr(0, 4)) << "length prefix " << n;
  }
}

// Captured gateway bytes decode to these records, and our server encoders write them back
// byte for byte.
struct Reply {
  const char* name;
  // Used for decoding and for encoding, so the wire text must be the layout of this version in
  // both directions.
  int sv;
  std::string wire;
  ServerMessage expected;
};

// Shared by the round trip, the field count and the escape test, which swaps out the long name
// "APPLE INC". A change here must be matched in captured_aapl() and keep that name and the 42
// fields. The layout has no version field: the request id 9000 comes straight after the message
// id.
const std::string kAaplWire =
    "10|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||"
    "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET|SMART,AMEX,NYSE,CBOE,PHLX,ISE|1|0|"
    "APPLE INC|NASDAQ||Technology|Computers|Computers|US/Eastern|"
    "20250324:0400-20250324:2000;20250325:0400-20250325:2000|"
    "20250324:0930-20250324:1600;20250325:0930-20250325:1600|||1|ISIN|US0378331005|1|||"
    "26,26,26,26,26,26||COMMON|0.0001|0.0001|100|";

// Some rows show what a record holds when the wire says less. The error at 165 has no last field
// and leaves that text empty, and the L2 row at 145 has no flag and reads as false. The comma at
// the end of the managed accounts is kept as part of the text, not split or trimmed.
std::vector<Reply> replies() {
  return {
      {"farm notice (captured)", 176, "4|2|-1|2104|Market data farm connection is OK:usfarm||",
       ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""}},
      {"error before 166", 165, "4|2|1002|317|Market depth data has been RESET.|",
       ErrorMessage{1002, 317, "Market depth data has been RESET.", ""}},
      {"client id in use", 176,
       "4|2|-1|326|Unable connect as the client id is already in use. Retry with a unique "
       "client id.||",
       ErrorMessage{-1, 326,
                    "Unable connect as the client id is already in use. Retry with a unique "
                    "client id.",
                    ""}},
      {"L2 row (captured)", 176, "13|1|9000|0|OVERNIGHT|0|1|235.84|300|1|",
       MarketDepthL2{9000, 0, "OVERNIGHT", 0, Side::Bid, 235.84, 300, true}},
      {"L2 row before 146", 145, "13|1|9000|2|NSDQ|2|0|235.9|100|",
       MarketDepthL2{9000, 2, "NSDQ", 2, Side::Ask, 235.9, 100, false}},
      {"L2 fractional size", 176, "13|1|9000|1|IEX|1|0|235.85|0.5|1|",
       MarketDepthL2{9000, 1, "IEX", 1, Side::Ask, 235.85, 0.5, true}},
      {"L1 row", 176, "12|1|7|4|0|1|99.99|1200|", MarketDepth{7, 4, 0, Side::Bid, 99.99, 1200}},
      {"trade AllLast", 176, "99|1003|2|1745600000|189.5|100|2|FINRA|I|",
       TickByTickLast{1003, 2, 1745600000, 189.5, 100, 2, "FINRA", "I"}},
      {"trade Last", 176, "99|1003|1|1745600001|189.51|3|0|ISLAND||",
       TickByTickLast{1003, 1, 1745600001, 189.51, 3, 0, "ISLAND", ""}},
      {"nextValidId", 176, "9|1|1|", NextValidId{1}},
      {"currentTime", 176, "49|1|1765809007|", CurrentTime{1765809007}},
      {"managedAccounts", 176, "15|1|DU1234567,DU7654321,|",
       ManagedAccounts{"DU1234567,DU7654321,"}},
      {"contractDataEnd", 176, "52|1|9000|", ContractDataEnd{9000}},
      {"AAPL contractData (captured, 42 fields)", 176, kAaplWire, captured_aapl()},
  };
}

TEST(CodecGolden, CapturedRepliesDecodeAndReencode) {
  for (const auto& r : replies()) {
    SCOPED_TRACE(r.name);
    const std::string payload = fields(r.wire);
    const auto decoded = decode_server_message(payload, r.sv);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ASSERT_TRUE(decoded.value().has_value());
    EXPECT_EQ(*decoded.value(), r.expected);
    // Encodes the hand-written record, not the decoded one, so the encoder is measured against a
    // source the decoder had no part in.
    EXPECT_EQ(bars(payload_of(encode(r.expected, r.sv))), r.wire);
  }
}

TEST(CodecGolden, CapturedContractDataHas42Fields) {
  std::size_t nuls = 0;
  // Each NUL ends one field, so counting them counts the fields, including the empty ones. The
  // comparison adds 1 or 0.
  for (char c : fields(kAaplWire)) nuls += (c == '\0');
  EXPECT_EQ(nuls, 42u);
}

// Below 164 the same contract carries its version, and mdSizeMultiplier from 110.
TEST(CodecGolden, ContractDataBefore164) {
  // The 8 after the message id is the message version, and the 100 after 0.01 is mdSizeMultiplier.
  // At 176 both are gone. The end differs too: one value, size_min_tick, stands where the later
  // layout has three.
  const std::string wire163 =
      "10|8|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01|100||OT|SMART|1|0|APPLE INC|"
      "NASDAQ||Technology|Computers|Computers|US/Eastern|H|L|||1|ISIN|US0378331005|1|||26||"
      "COMMON|0.0001|";
  const auto decoded = decode_server_message(fields(wire163), 163);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // std::get throws if the variant holds another message type, which gtest reports as a failure of
  // this test.
  const auto& m = std::get<ContractData>(*decoded.value());
  EXPECT_EQ(m.req_id, 9000);
  EXPECT_EQ(m.details.md_size_multiplier, 100);
  EXPECT_EQ(m.details.size_min_tick, "0.0001");
  EXPECT_EQ(m.details.stock_type, "COMMON");
  EXPECT_EQ(m.details.long_name, "APPLE INC");
  EXPECT_EQ(bars(payload_of(encode(ServerMessage{m}, 163))), wire163);

  // A message version 1 (no reqId, no long name, no secIdList) still reads.
  const std::string v1 = "10|1|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||OT|SMART|";
  // With message version 1 the symbol comes right after the version, so the request id is filled
  // with -1. At server version 100 there is no mdSizeMultiplier to read either.
  const auto old = decode_server_message(fields(v1), 100);
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_EQ(std::get<ContractData>(*old.value()).req_id, -1);
  EXPECT_EQ(std::get<ContractData>(*old.value()).details.valid_exchanges, "SMART");
}

TEST(CodecGolden, LegacyErrorLayout) {
  // The message version decides here, not the server version: a 1 selects the old layout even at
  // 176. It holds just a text, so the id becomes -1 and the code 0.
  const auto decoded = decode_server_message(fields("4|1|Something failed|"), 176);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(std::get<ErrorMessage>(*decoded.value()),
            (ErrorMessage{-1, 0, "Something failed", ""}));
}

// The wire numbers sides 1 for a bid and 0 for an ask; any other code has always read as an
// ask. Only 0 and 1 are ever written.
TEST(CodecGolden, SideCodes) {
  struct Row {
    const char* code;
    Side side;
    bool written;  // the code our encoder writes for `side`
  };
  const Row rows[] = {
      {"0", Side::Ask, true},   {"1", Side::Bid, true}, {"2", Side::Ask, false},
      {"-1", Side::Ask, false}, {"", Side::Ask, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("code \"") + row.code + "\"");
    // Builds an L1 row around the code under test. The L2 row below does the same, because both
    // messages must read sides alike.
    const std::string wire = std::string("12|1|7|0|0|") + row.code + "|10.5|100|";
    const auto l1 = decode_server_message(fields(wire), 176);
    ASSERT_TRUE(l1.ok()) << l1.error();
    EXPECT_EQ(std::get<MarketDepth>(*l1.value()).side, row.side);
    const auto l2 = decode_server_message(
        fields(std::string("13|1|7|0|IEX|0|") + row.code + "|10.5|100|1|"), 176);
    ASSERT_TRUE(l2.ok()) << l2.error();
    EXPECT_EQ(std::get<MarketDepthL2>(*l2.value()).side, row.side);
    // Codes that read as an ask by default cannot make the round trip: "2" becomes Side::Ask,
    // which is written as "0", so the text would no longer match.
    if (row.written) {
      EXPECT_EQ(
          bars(payload_of(encode(ServerMessage{MarketDepth{7, 0, 0, row.side, 10.5, 100}}, 176))),
          wire);
    }
  }
}

TEST(CodecGolden, NumbersOnTheWire) {
  struct Row {
    double price;
    const char* text;
  };
  // The rows pin where the notation changes: 0.001 and 9999999.5 are written plainly, 1e-4 and 1e7
  // with an exponent. A whole number in plain form has no fraction, so 235.0 gives "235", but a
  // mantissa keeps one, as in "1.0E7". The sum 0.1 + 0.2 needs 17 digits to be told apart from
  // 0.3.
  const Row rows[] = {
      {189.5, "189.5"},
      {235.84, "235.84"},
      {0.0, "0"},
      {235.0, "235"},
      {-0.5, "-0.5"},
      {0.01, "0.01"},
      {0.001, "0.001"},
      {1e-4, "1.0E-4"},
      {1.5e-7, "1.5E-7"},
      {9999999.5, "9999999.5"},
      {1e7, "1.0E7"},
      {1.25e12, "1.25E12"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const MarketDepth m{1, 0, 0, Side::Bid, row.price, 1};
    const std::string wire = bars(payload_of(encode(ServerMessage{m}, 176)));
    EXPECT_EQ(wire, std::string("12|1|1|0|0|1|") + row.text + "|1|");
    const auto back = decode_server_message(payload_of(encode(ServerMessage{m}, 176)), 176);
    ASSERT_TRUE(back.ok()) << back.error();
    // Exact equality is meant: the text must carry enough digits to give back the same double,
    // with no tolerance.
    EXPECT_EQ(std::get<MarketDepth>(*back.value()).price, row.price);
  }
}

TEST(CodecGolden, NumbersReadFromTheWire) {
  struct Row {
    const char* price;
    double expected;
  };
  // The reader takes more forms than the encoder writes: a small e, a plus sign in the exponent, a
  // mantissa without a point and leading zeros. The empty price is settled before number parsing,
  // since parse_double itself refuses an empty text.
  const Row rows[] = {
      {"", 0.0},  // an empty double reads as 0
      {"189.5", 189.5},
      {"1.0E-4", 1e-4},
      {"1e7", 1e7},
      {"2.5e+3", 2500.0},
      {"Infinity", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1.7976931348623157E308", std::numeric_limits<double>::max()},
      {"007.50", 7.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.price);
    const auto d =
        decode_server_message(fields(std::string("13|1|1|0|MM|0|1|") + row.price + "|10|1|"), 176);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(std::get<MarketDepthL2>(*d.value()).price, row.expected);
  }
}

// Sizes: Decimal from 163 ("" and the gateway's sentinels mean unset, read as NaN), integers
// before it.
TEST(CodecGolden, SizesReadFromTheWire) {
  struct Row {
    int sv;
    const char* size;
    double expected;  // NaN: unset
  };
  const double unset = std::numeric_limits<double>::quiet_NaN();
  // The same text can change meaning at 163. An empty size is unset at 176 but 0 at 162, and
  // 9223372036854775807 is a marker at 176 but an ordinary number at 162. As a double it rounds to
  // 9223372036854775808, and so does the literal it is compared with.
  const Row rows[] = {
      {176, "300", 300},
      {176, "0.0001", 1e-4},
      {176, "", unset},
      {176, "2147483647", unset},
      {176, "9223372036854775807", unset},
      {176, "-9223372036854775808", unset},
      {176, "1.7976931348623157E308", unset},
      {162, "300", 300},
      {162, "", 0},
      {162, "9223372036854775807", 9223372036854775807.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.sv) + " " + row.size);
    const auto d =
        decode_server_message(fields(std::string("12|1|1|0|0|1|10.5|") + row.size + "|"), row.sv);
    ASSERT_TRUE(d.ok()) << d.error();
    const double size = std::get<MarketDepth>(*d.value()).size;
    // NaN is not equal to itself, so EXPECT_EQ would fail even on the right answer; unset sizes
    // need this separate check.
    if (std::isnan(row.expected)) {
      EXPECT_TRUE(std::isnan(size)) << size;
    } else {
      EXPECT_EQ(size, row.expected);
    }
  }
}

// From 153 the gateway escapes non-ASCII characters of error texts and long names.
TEST(CodecGolden, UnicodeEscapes) {
  struct Row {
    const char* name;
    int sv;
    const char* wire_text;
    const char* text;
  };
  const Row rows[] = {
      {"e acute", 153, "Soci\\u00e9t\\u00E9 G\\u00e9n\\u00e9rale",
       "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale"},
      {"before 153 kept raw", 152, "Soci\\u00e9t\\u00e9", "Soci\\u00e9t\\u00e9"},
      {"three-byte", 176, "\\u20ac 5", "\xE2\x82\xAC 5"},
      {"surrogate pair", 176, "\\ud83c\\udf4e", "\xF0\x9F\x8D\x8E"},
      {"bad hex left as is", 176, "\\u12G4", "\\u12G4"},
      {"short escape left as is", 176, "end \\u00e", "end \\u00e"},
      {"lone high surrogate", 176, "\\ud800x", "\\ud800x"},
      {"lone low surrogate", 176, "\\udc00", "\\udc00"},
      {"NUL escape left as is", 176, "a\\u0000b", "a\\u0000b"},
      {"backslash alone", 176, "C:\\path", "C:\\path"},
      {"raw UTF-8 passes", 176, "Nestl\xC3\xA9", "Nestl\xC3\xA9"},
      {"invalid UTF-8 carried", 176, "bad \xFF\xFE bytes \xC3", "bad \xFF\xFE bytes \xC3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto err = decode_server_message(
        fields(std::string("4|2|5|200|") + row.wire_text + (row.sv >= 166 ? "||" : "|")), row.sv);
    ASSERT_TRUE(err.ok()) << err.error();
    EXPECT_EQ(std::get<ErrorMessage>(*err.value()).message, row.text);

    std::string wire = kAaplWire;
    // 9 is the length of "APPLE INC"; the fields around it stay as captured.
    wire.replace(wire.find("APPLE INC"), 9, row.wire_text);
    // The captured text has the layout of 176, so rows for older versions can test the error
    // message alone.
    if (row.sv == 176) {
      const auto d = decode_server_message(fields(wire), 176);
      ASSERT_TRUE(d.ok()) << d.error();
      EXPECT_EQ(std::get<ContractData>(*d.value()).details.long_name, row.text);
    }
  }
  // Our gateway side escapes in the same form the gateway does.
  const ErrorMessage m{5, 200, "Soci\xC3\xA9t\xC3\xA9 \xF0\x9F\x8D\x8E", ""};
  // Escapes are written with small hex digits, though reading accepts capitals as well, and a
  // character beyond four hex digits goes out as a surrogate pair.
  EXPECT_EQ(bars(payload_of(encode(ServerMessage{m}, 176))),
            "4|2|5|200|Soci\\u00e9t\\u00e9 \\ud83c\\udf4e||");
  // At 152 two things change together: the text goes out as raw UTF-8, and the last field is
  // dropped, which leaves one bar at the end.
  EXPECT_EQ(bars(payload_of(encode(ServerMessage{m}, 152))),
            "4|2|5|200|Soci\xC3\xA9t\xC3\xA9 \xF0\x9F\x8D\x8E|");
}

}  // namespace
}  // namespace quire::tws
