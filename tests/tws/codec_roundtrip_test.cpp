// Every message through encode -> frame split -> decode at the server versions whose gates
// change a layout, and the field count each layout must have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quire/tws/codec.hpp"
#include "tws_samples.hpp"
#include "wire_bytes.hpp"

namespace quire::tws {
namespace {

using test::field_count;
using test::payload_of;

// Versions each round-trip test walks through. 100 lies below every gate used in the carried
// functions, and the step to 137 crosses all the gates from 110 to 134 at once. A new gate needs a
// version on each side of it here, or the layout change goes unexercised.
constexpr int kVersions[] = {100, 137, 140, 146, 149, 152, 153, 163, 164, 166, 176};

// What survives the trip at `sv`: fields the layout does not carry come back at defaults.
ClientMessage carried(ClientMessage m, int sv) {
  // Edits the by-value copy in place. A message type with no branch is expected back unchanged, so
  // a type whose layout gains a gate needs a branch here as well.
  std::visit(
      [sv](auto& msg) {
        using T = std::decay_t<decltype(msg)>;
        // The choice has to be made at compile time because the alternatives have different
        // members; a plain if would not compile. T is decayed because decltype(msg) is a
        // reference, which would match none of the types.
        if constexpr (std::is_same_v<T, ReqContractDetails>) {
          if (sv < 176) msg.contract.issuer_id.clear();
        } else if constexpr (std::is_same_v<T, ReqMktDepth>) {
          // Only the fields of the depth request travel.
          const Contract c = msg.contract;
          // Resetting and copying back means a field later added to Contract is expected to be
          // lost unless it is listed here. The copy in c must be a value, since a reference would
          // be wiped by this reset.
          msg.contract = Contract{};
          msg.contract.con_id = c.con_id;
          msg.contract.symbol = c.symbol;
          msg.contract.sec_type = c.sec_type;
          msg.contract.last_trade_date_or_contract_month = c.last_trade_date_or_contract_month;
          msg.contract.strike = c.strike;
          msg.contract.right = c.right;
          msg.contract.multiplier = c.multiplier;
          msg.contract.exchange = c.exchange;
          if (sv >= 149) msg.contract.primary_exchange = c.primary_exchange;
          msg.contract.currency = c.currency;
          msg.contract.local_symbol = c.local_symbol;
          msg.contract.trading_class = c.trading_class;
          if (sv < 146) msg.smart_depth = false;
        } else if constexpr (std::is_same_v<T, CancelMktDepth>) {
          if (sv < 146) msg.smart_depth = false;
        } else if constexpr (std::is_same_v<T, ReqTickByTickData>) {
          msg.contract.include_expired = false;
          msg.contract.sec_id_type.clear();
          msg.contract.sec_id.clear();
          msg.contract.issuer_id.clear();
          // These two fields account for the rise from 15 to 17 in the count table: 137 still
          // expects them at defaults, while 140 expects 5 and true back.
          if (sv < 140) {
            msg.number_of_ticks = 0;
            msg.ignore_size = false;
          }
        }
      },
      m);
  return m;
}

// The counts are filled by position, so their order must match the versions used in
// ClientLayoutFieldCounts.
struct ClientCase {
  const char* name;
  ClientMessage message;
  // Fields on the wire at 100, 146, 149, 176 (message id included).
  std::size_t fields_100, fields_146, fields_149, fields_176;
};

// Gated fields hold non-default values, such as smart_depth true and five ticks. With defaults, a
// field lost at a version that should carry it would still compare equal.
std::vector<ClientCase> client_cases() {
  return {
      {"startApi", StartApi{7, "+PACEAPI"}, 4, 4, 4, 4},
      {"reqContractDetails", ReqContractDetails{1001, test::every_field_contract()}, 18, 18, 18,
       19},
      {"reqMktDepth", ReqMktDepth{1002, test::every_field_contract(), 10, true, ""}, 16, 17, 18,
       18},
      {"cancelMktDepth", CancelMktDepth{1002, true}, 3, 4, 4, 4},
      {"reqTickByTickData",
       ReqTickByTickData{1003, test::every_field_contract(), "AllLast", 5, true}, 15, 17, 17, 17},
      {"cancelTickByTickData", CancelTickByTickData{1003}, 2, 2, 2, 2},
      {"reqCurrentTime", ReqCurrentTime{}, 2, 2, 2, 2},
  };
}

TEST(CodecRoundTrip, ClientMessagesAtEveryGate) {
  for (const auto& c : client_cases()) {
    for (int sv : kVersions) {
      SCOPED_TRACE(std::string(c.name) + " at sv " + std::to_string(sv));
      const std::string bytes = encode(c.message, sv);
      const auto decoded = decode_client_message(payload_of(bytes), sv);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      // A successful decode can still hold no message, so both levels are checked before the value
      // is dereferenced. ASSERT leaves the whole test at the first failure, whereas the EXPECT
      // below lets the remaining versions run.
      ASSERT_TRUE(decoded->has_value());
      EXPECT_EQ(*decoded.value(), carried(c.message, sv));
    }
  }
}

// A round trip passes even if encoder and decoder share the same layout mistake. Fixed counts
// catch a field that both sides add or drop together.
TEST(CodecRoundTrip, ClientLayoutFieldCounts) {
  for (const auto& c : client_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 100))), c.fields_100);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 146))), c.fields_146);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 149))), c.fields_149);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 176))), c.fields_176);
  }
}

// The captured contract with the fields that only some versions carry set, two sec-id pairs and
// a long name beyond ASCII.
ContractData sample_contract_data() {
  ContractData m = test::captured_aapl();
  ContractDetails& d = m.details;
  // Must differ from 1, the value carried restores where the multiplier is not sent; otherwise its
  // gate could not be observed.
  d.md_size_multiplier = 100;
  // Covers UTF-8 sequences of two, three and four bytes.
  d.long_name = "APPLE INC \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8D\x8E";  // é € and an emoji
  d.sec_id_list = {{"ISIN", "US0378331005"}, {"CUSIP", "037833100"}};
  d.size_min_tick = "0.0001";
  return m;
}

ServerMessage carried(ServerMessage m, int sv) {
  std::visit(
      [sv](auto& msg) {
        using T = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<T, ErrorMessage>) {
          if (sv < 166) msg.advanced_order_reject_json.clear();
        } else if constexpr (std::is_same_v<T, ContractData>) {
          ContractDetails& d = msg.details;
          // The multiplier travels only from 110 through 163: the sample's 100 survives at 137 and
          // 163 but is expected back as 1 at 100 and 164.
          if (sv < 110 || sv >= 164) d.md_size_multiplier = 1;
          if (sv < 121) d.agg_group = 0;
          // The comma operator keeps both clears under the one condition.
          if (sv < 122) d.under_symbol.clear(), d.under_sec_type.clear();
          if (sv < 126) d.market_rule_ids.clear();
          if (sv < 134) d.real_expiration_date.clear();
          if (sv < 152) d.stock_type.clear();
          // An exact match, not a lower bound: among the tested versions only 163 carries this
          // field, and from 164 the three size fields below take over.
          if (sv != 163) d.size_min_tick.clear();
          if (sv < 164) {
            d.min_size.clear(), d.size_increment.clear(), d.suggested_size_increment.clear();
          }
          // Fields of the contract that contractData does not carry.
          d.contract.include_expired = false;
          d.contract.sec_id_type.clear();
          d.contract.sec_id.clear();
          d.contract.issuer_id.clear();
        } else if constexpr (std::is_same_v<T, MarketDepthL2>) {
          if (sv < 146) msg.smart_depth = false;
        }
      },
      m);
  return m;
}

// The third column is 163 here, not 149 as in ClientCase, because contractData has a layout of its
// own at that version.
struct ServerCase {
  const char* name;
  ServerMessage message;
  std::size_t fields_100, fields_146, fields_163, fields_176;
};

std::vector<ServerCase> server_cases() {
  ContractData with_under = sample_contract_data();
  with_under.details.under_symbol = "AAPL";
  with_under.details.under_sec_type = "STK";
  with_under.details.real_expiration_date = "20261218";
  // The two ev fields have no gate in carried, so they must survive even at 100.
  with_under.details.ev_rule = "aapl";
  with_under.details.ev_multiplier = 1e-4;
  // Counts do not depend on content: an empty reject text still takes its field at 176, giving 6,
  // and the all-zero tick row has 9 fields like the filled one. The contractData step from 36 to
  // 42 is the multiplier, agg_group, two underlying fields, market_rule_ids and
  // real_expiration_date.
  return {
      {"error", ErrorMessage{-1, 2104, "Market data farm connection is OK:usfarm", ""}, 5, 5, 5, 6},
      {"error with json", ErrorMessage{5, 201, "Order rejected \xE2\x80\x94 reason", "{\"a\":1}"},
       5, 5, 5, 6},
      {"nextValidId", NextValidId{1}, 3, 3, 3, 3},
      {"managedAccounts", ManagedAccounts{"DU1234567,DU7654321,"}, 3, 3, 3, 3},
      // Two sec-id pairs. 100: version 8 layout, nothing gated from 110 on; 146: + size
      // multiplier and the 121..134 fields; 163: + stockType and sizeMinTick; 176: no version,
      // no size multiplier, no sizeMinTick, three size rules.
      {"contractData", sample_contract_data(), 36, 42, 44, 44},
      {"contractData (underlying)", with_under, 36, 42, 44, 44},
      {"contractDataEnd", ContractDataEnd{9000}, 3, 3, 3, 3},
      {"updateMktDepth", MarketDepth{9000, 3, 1, Side::Ask, 235.84, 300}, 8, 8, 8, 8},
      {"updateMktDepthL2", MarketDepthL2{9000, 0, "OVERNIGHT", 0, Side::Bid, 235.84, 300, true}, 9,
       10, 10, 10},
      {"tickByTick AllLast", TickByTickLast{1003, 2, 1745600000, 189.5, 100, 2, "FINRA", "I"}, 9, 9,
       9, 9},
      {"tickByTick Last", TickByTickLast{1003, 1, 0, 0.0, 0, 0, "", ""}, 9, 9, 9, 9},
      {"currentTime", CurrentTime{1765809007}, 3, 3, 3, 3},
  };
}

TEST(CodecRoundTrip, ServerMessagesAtEveryGate) {
  for (const auto& c : server_cases()) {
    for (int sv : kVersions) {
      SCOPED_TRACE(std::string(c.name) + " at sv " + std::to_string(sv));
      const std::string bytes = encode(c.message, sv);
      const auto decoded = decode_server_message(payload_of(bytes), sv);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      ASSERT_TRUE(decoded->has_value());
      EXPECT_EQ(*decoded.value(), carried(c.message, sv));
    }
  }
}

TEST(CodecRoundTrip, ServerLayoutFieldCounts) {
  for (const auto& c : server_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 100))), c.fields_100);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 146))), c.fields_146);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 163))), c.fields_163);
    EXPECT_EQ(field_count(payload_of(encode(c.message, 176))), c.fields_176);
  }
}

TEST(CodecRoundTrip, FractionalAndUnsetSizes) {
  struct Row {
    int sv;
    double size;
    double expected;  // NaN: unset
  };
  // Sizes are fractional from 163 on. Below that the fraction is cut, not rounded: 300.7 at 150
  // gives 300, not 301.
  const Row rows[] = {
      {176, 0.5, 0.5},   {176, 1e-4, 1e-4},     {176, 12345678.0, 12345678.0},
      {176, NAN, NAN},   {163, 100.25, 100.25}, {162, 300.0, 300.0},
      {150, 300.7, 300}, {100, NAN, 0.0},  // before 163 an empty size reads as 0
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("sv " + std::to_string(row.sv) + " size " + std::to_string(row.size));
    const MarketDepthL2 m{1, 0, "ARCA", 0, Side::Bid, 10.0, row.size, false};
    const auto decoded = decode_server_message(payload_of(encode(m, row.sv)), row.sv);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const double size = std::get<MarketDepthL2>(*decoded.value()).size;
    // NaN is unequal even to itself, so EXPECT_EQ could never accept an unset size.
    if (std::isnan(row.expected)) {
      EXPECT_TRUE(std::isnan(size));
    } else {
      EXPECT_EQ(size, row.expected);
    }
  }
}

TEST(CodecRoundTrip, HandshakeAndHello) {
  struct Row {
    int min, max;
    std::string options;
  };
  const Row rows[] = {{100, 176, ""}, {100, 176, "+PACEAPI"}, {38, 193, "a b"}};
  for (const auto& row : rows) {
    const std::string bytes = encode_handshake(row.min, row.max, row.options);
    std::size_t consumed = 0;
    // The handshake is decoded from the raw bytes, without payload_of. The trailing text checks
    // that the decoder finds the end itself: consumed must stop five bytes short of the input.
    const auto decoded = decode_handshake(bytes + "extra", consumed);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ(decoded.value()->min_version, row.min);
    EXPECT_EQ(decoded.value()->max_version, row.max);
    EXPECT_EQ(decoded.value()->options, row.options);
    EXPECT_EQ(consumed, bytes.size());
  }
  for (int sv : kVersions) {
    const ServerHello hello{sv, "20261215 12:00:00 Eastern Standard Time"};
    // No server version is passed to either call, as the hello itself is what carries it.
    const auto decoded = decode_server_hello(payload_of(encode(hello)));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), hello);
  }
}

}  // namespace
}  // namespace quire::tws
