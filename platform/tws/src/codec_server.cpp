// Server -> client messages: encoders for the gateway's side, decoders for the client.

#include <cmath>
#include <limits>

#include "codec_contract_data.hpp"
#include "codec_message.hpp"
#include "quire/tws/codec.hpp"
#include "quire/tws/message_ids.hpp"
#include "wire_fields.hpp"
#include "wire_number.hpp"
#include "wire_text.hpp"

namespace quire::tws {
namespace {

using wire::Reader;
using wire::Writer;

using Decoded = Result<std::optional<ServerMessage>>;

// Sizes are Decimal text from 163 on and integers before; an unset size is the empty text.
void write_size(Writer& w, double size, int sv) {
  // NaN has to be caught first: it compares false with both limits below and would otherwise reach
  // the integer cast.
  if (std::isnan(size)) {
    w.str("");
  } else if (sv >= sv::kFractionalSizes) {
    w.dbl(size);
  } else if (size >= 9.2e18 || size <= -9.2e18) {
    // The largest int64_t is about 9.223e18 and casting a double beyond the range is undefined, so
    // sizes from 9.2e18 outwards are clamped to the limits.
    w.integer(size > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
  } else {
    // The cast drops the fraction towards zero: 2.7 goes out as 2 and -2.7 as -2.
    w.integer(static_cast<int64_t>(size));
  }
}

// Writers -----------------------------------------------------------------------------------

std::string write(const ErrorMessage& m, int sv) {
  Writer w;
  // The 2 after the message id is the message version. read_error takes anything below 2 as a lone
  // text, so a smaller number here would make it misread the id as the message.
  w.integer(msg::kError)
      .integer(2)
      .integer(m.id)
      .integer(m.code)
      .str(wire::text_for_wire(m.message, sv));
  // The same version test stands in read_error; the two must change together, or one side sees a
  // missing or surplus field.
  if (sv >= sv::kAdvancedOrderReject) w.str(m.advanced_order_reject_json);
  return w.finish();
}

std::string write(const NextValidId& m, int) {
  return Writer{}.integer(msg::kNextValidId).integer(1).integer(m.order_id).finish();
}

std::string write(const ManagedAccounts& m, int) {
  return Writer{}.integer(msg::kManagedAccounts).integer(1).str(m.accounts).finish();
}

std::string write(const ContractData& m, int sv) { return write_contract_data(m, sv); }

std::string write(const ContractDataEnd& m, int) {
  return Writer{}.integer(msg::kContractDataEnd).integer(1).integer(m.req_id).finish();
}

std::string write(const MarketDepth& m, int sv) {
  Writer w;
  w.integer(msg::kMarketDepth).integer(1).integer(m.ticker_id).integer(m.position);
  w.integer(m.operation).integer(wire_code(m.side)).dbl(m.price);
  write_size(w, m.size, sv);
  return w.finish();
}

std::string write(const MarketDepthL2& m, int sv) {
  Writer w;
  w.integer(msg::kMarketDepthL2).integer(1).integer(m.ticker_id).integer(m.position);
  // The market maker sits between position and operation, unlike in plain market depth, so the two
  // layouts cannot share a writer.
  w.str(m.market_maker).integer(m.operation).integer(wire_code(m.side)).dbl(m.price);
  write_size(w, m.size, sv);
  if (sv >= sv::kSmartDepth) w.boolean(m.smart_depth);
  return w.finish();
}

std::string write(const TickByTickLast& m, int sv) {
  Writer w;
  // This layout has no message version: the request id directly follows the message id, and both
  // read_tick_by_tick and peek_request_id rely on that.
  w.integer(msg::kTickByTick).integer(m.req_id).integer(m.tick_type).integer(m.time).dbl(m.price);
  write_size(w, m.size, sv);
  w.integer(m.attrib_mask).str(m.exchange).str(m.special_conditions);
  return w.finish();
}

std::string write(const CurrentTime& m, int) {
  return Writer{}.integer(msg::kCurrentTime).integer(1).integer(m.time).finish();
}

// Readers -----------------------------------------------------------------------------------

template <class M>
Decoded done(const Reader& r, M&& message) {
  // Turns the reader's first fault into the error result. The readers can therefore take their
  // fields straight through and leave the checking to this one place.
  return wire::finish_read<ServerMessage>(r, std::forward<M>(message));
}

// Error texts and long names may hold any bytes, invalid UTF-8 included: they are carried
// raw (only \uXXXX escapes are turned into UTF-8). The page receives them through nlohmann's
// dump with error_handler_t::replace, so bad bytes become U+FFFD there instead of failing.
std::string text_field(Reader& r, const char* field, int sv) {
  return wire::text_from_wire(r.raw(field), sv);
}

Decoded read_error(Reader& r, int sv) {
  ErrorMessage m;
  // An empty version reads as 0 and so also selects the legacy layout, in which id and code keep
  // their defaults.
  const int32_t version = r.int32("version");
  if (version < 2) {  // legacy layout: a lone text
    m.message = text_field(r, "errorMsg", sv);
    return done(r, std::move(m));
  }
  m.id = r.int32("id");
  m.code = r.int32("errorCode");
  m.message = text_field(r, "errorMsg", sv);
  if (sv >= sv::kAdvancedOrderReject)
    m.advanced_order_reject_json = r.str("advancedOrderRejectJson");
  return done(r, std::move(m));
}

Decoded read_next_valid_id(Reader& r, int) {
  // Read only to move past the field; the value is not used. It has to come before the next read
  // because the reader takes fields in order.
  r.int32("version");
  return done(r, NextValidId{r.int32("orderId")});
}

Decoded read_managed_accounts(Reader& r, int) {
  r.int32("version");
  return done(r, ManagedAccounts{r.str("accountsList")});
}

Decoded read_current_time(Reader& r, int) {
  r.int32("version");
  return done(r, CurrentTime{r.int64("time")});
}

Decoded read_contract_data_end(Reader& r, int) {
  r.int32("version");
  return done(r, ContractDataEnd{r.int32("reqId")});
}

Decoded read_market_depth(Reader& r, int sv) {
  MarketDepth m;
  r.int32("version");
  m.ticker_id = r.int32("tickerId");
  m.position = r.int32("position");
  m.operation = r.int32("operation");
  m.side = side_of_wire(r.int32("side"));
  m.price = r.dbl("price");
  // The counterpart of write_size: the server version decides how the size text is read, so it
  // must be the one the sender wrote for.
  m.size = r.size("size", sv);
  return done(r, m);
}

Decoded read_market_depth_l2(Reader& r, int sv) {
  MarketDepthL2 m;
  r.int32("version");
  m.ticker_id = r.int32("tickerId");
  m.position = r.int32("position");
  const auto maker = r.raw("marketMaker");
  m.operation = r.int32("operation");
  m.side = side_of_wire(r.int32("side"));
  m.price = r.dbl("price");
  m.size = r.size("size", sv);
  if (sv >= sv::kSmartDepth) m.smart_depth = r.boolean("isSmartDepth");
  // Checked here rather than through done(), so that the market maker text is copied into the
  // message only for a row that read without a fault.
  if (auto st = r.status(); !st) return std::move(st).take_error();
  m.market_maker.assign(maker.data(), maker.size());
  return std::optional<ServerMessage>{std::in_place, std::in_place_type<MarketDepthL2>,
                                      std::move(m)};
}

// Names the types that read_tick_by_tick turns down but can identify; null means the number is
// unknown. Types 1 and 2 do not reach it.
const char* tick_type_name(int32_t type) {
  switch (type) {
    case 0:
      return "None";
    case 3:
      return "BidAsk";
    case 4:
      return "MidPoint";
    default:
      return nullptr;
  }
}

Decoded read_tick_by_tick(Reader& r, int sv) {
  TickByTickLast m;
  m.req_id = r.int32("reqId");
  m.tick_type = r.int32("tickType");
  m.time = r.int64("time");
  // Checked before the type is judged, so that a field that failed to read is reported as such and
  // not as a wrong tick type.
  if (r.failed()) return r.error();
  // The remaining fields are read only for Last and AllLast. Type 3 on request 7 gives "tick type
  // 3 (BidAsk) is not handled; only Last (1) and AllLast (2) are (request 7)", while type 9 gives
  // "tick type 9 is unknown (request 7)".
  if (m.tick_type != 1 && m.tick_type != 2) {
    const char* name = tick_type_name(m.tick_type);
    std::string what = "tick type " + std::to_string(m.tick_type);
    if (name) {
      what += std::string(" (") + name + ") is not handled; only Last (1) and AllLast (2) are";
    } else {
      what += " is unknown";
    }
    r.fail(what + " (request " + std::to_string(m.req_id) + ")");
    return r.error();
  }
  m.price = r.dbl("price");
  m.size = r.size("size", sv);
  m.attrib_mask = r.int32("attribMask");
  m.exchange = r.str("exchange");
  m.special_conditions = r.str("specialConditions");
  return done(r, std::move(m));
}

Decoded read_contract_data_message(Reader& r, int sv) {
  // Faults stay in the reader, so m may be incomplete until done() has looked at r.
  auto m = read_contract_data(r, sv);
  return done(r, std::move(m));
}

// The depth rows and trades that make up nearly all the traffic come first.
constexpr wire::MessageLayout<ServerMessage> kReplies[] = {
    {msg::kMarketDepthL2, "updateMktDepthL2", read_market_depth_l2},
    {msg::kTickByTick, "tickByTick", read_tick_by_tick},
    {msg::kMarketDepth, "updateMktDepth", read_market_depth},
    {msg::kError, "error", read_error},
    {msg::kNextValidId, "nextValidId", read_next_valid_id},
    {msg::kManagedAccounts, "managedAccounts", read_managed_accounts},
    {msg::kContractData, "contractData", read_contract_data_message},
    {msg::kContractDataEnd, "contractDataEnd", read_contract_data_end},
    {msg::kCurrentTime, "currentTime", read_current_time},
};

}  // namespace

std::string encode(const ServerMessage& message, int server_version) {
  // The overload is picked at compile time for each alternative, so a new type in ServerMessage
  // needs its own write() before this compiles.
  return std::visit([&](const auto& m) { return write(m, server_version); }, message);
}

// The hello carries no message id, only its two fields, so it has its own decoder and cannot go
// through decode_server_message.
std::string encode(const ServerHello& hello) {
  return Writer{}.integer(hello.server_version).str(hello.connection_time).finish();
}

Result<ServerHello> decode_server_hello(std::string_view payload) {
  // The other messages are checked while their id is split off; the hello skips that step and has
  // to be checked here.
  if (auto st = wire::check_payload(payload); !st) {
    return make_error("server hello: " + std::move(st).take_error().text);
  }
  Reader r(payload, "server hello");
  ServerHello hello;
  // Taken as raw text so that the error can quote it, cut to 20 characters to keep garbage short.
  const auto version = r.raw("server version");
  const auto parsed = wire::parse_int32(version);
  // A fault already in the reader is kept; only a field that was read but does not parse gets this
  // text.
  if (!r.failed() && !parsed) {
    r.fail("the server version \"" + std::string(version.substr(0, 20)) + "\" is not a number");
  }
  // The 0 never reaches the caller: whenever parsing failed the reader holds a fault, and the
  // status check below returns it.
  hello.server_version = parsed.value_or(0);
  hello.connection_time = r.str("connection time");
  if (auto st = r.status(); !st) return std::move(st).take_error();
  return hello;
}

// The server version must be the one the payload was written for, since it decides the size format
// and which trailing fields exist.
Decoded decode_server_message(std::string_view payload, int server_version) {
  return wire::read_message(payload, server_version, kReplies);
}

// Reads no further than the id, so it can still name the request of a payload whose later fields
// the decoder rejects.
std::optional<int32_t> peek_request_id(std::string_view payload, int server_version) {
  auto head = wire::split_message_id(payload);
  if (!head) return std::nullopt;
  Reader r(head->rest, "");
  // The old layouts the decoders accept without an id field (an error before message version
  // 2, contract data before 3) have none to peek either. A version that is no number leaves
  // the payload undecodable; its id is read all the same.
  const auto has_id = [&r](int32_t first_version_with_id) {
    // Reading the version also moves the reader on to the id, which the read after the switch
    // depends on. An empty version counts as 0, as in the decoders, so it is below both
    // thresholds.
    const auto text = r.raw("version");
    const auto version = text.empty() ? std::optional<int32_t>(0) : wire::parse_int32(text);
    return !version || *version >= first_version_with_id;
  };
  switch (head->id) {
    case msg::kError:
      if (!has_id(2)) return std::nullopt;
      break;
    case msg::kContractDataEnd:
    case msg::kMarketDepth:
    case msg::kMarketDepthL2:
      // The id follows in every version of these three messages, so the version is passed over
      // unparsed.
      r.skip("version");
      break;
    case msg::kContractData:
      // The order of the two tests matters: from kSizeRules on the id comes first, with no version
      // before it, and calling has_id would swallow the id.
      if (server_version < sv::kSizeRules && !has_id(3)) return std::nullopt;
      break;
    case msg::kTickByTick:
      break;
    default:
      // The other messages belong to no request, and ids without a decoder have no known layout.
      return std::nullopt;
  }
  const auto text = r.raw("id");
  if (r.failed()) return std::nullopt;
  // The decoders read an empty id as 0; so must this, or one payload would have two owners.
  if (text.empty()) return 0;
  // An id that is no number gives nullopt, just like a missing one.
  return wire::parse_int32(text);
}

}  // namespace quire::tws
