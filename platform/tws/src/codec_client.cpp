// Client -> server messages: encoders for the client, decoders for the gateway's side.

#include "codec_message.hpp"
#include "quire/tws/codec.hpp"
#include "quire/tws/message_ids.hpp"
#include "wire_fields.hpp"

namespace quire::tws {
namespace {

using wire::Reader;
using wire::Writer;
using Decoded = Result<std::optional<ClientMessage>>;

// The contract fields the requests share, conId to tradingClass in wire order; each request
// says whether primaryExchange travels among them.
void write_contract(Writer& w, const Contract& c, bool with_primary_exchange) {
  // Fields carry no names on the wire and are told apart by position alone, so this order must
  // match read_contract() exactly.
  w.integer(c.con_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.dbl(c.strike).str(c.right).str(c.multiplier).str(c.exchange);
  if (with_primary_exchange) w.str(c.primary_exchange);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class);
}

// Reads straight through without checking; a fault stays in the reader until done() reports it.
// The names passed along serve the error texts.
void read_contract(Reader& r, Contract& c, bool with_primary_exchange) {
  c.con_id = r.int32("conId");
  c.symbol = r.str("symbol");
  c.sec_type = r.str("secType");
  c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
  c.strike = r.dbl("strike");
  c.right = r.str("right");
  c.multiplier = r.str("multiplier");
  c.exchange = r.str("exchange");
  // When the field does not travel, the record keeps its default value.
  if (with_primary_exchange) c.primary_exchange = r.str("primaryExchange");
  c.currency = r.str("currency");
  c.local_symbol = r.str("localSymbol");
  c.trading_class = r.str("tradingClass");
}

// Writers -----------------------------------------------------------------------------------

std::string write(const StartApi& m, int) {
  return Writer{}
      .integer(msg::kStartApi)
      .integer(2)
      .integer(m.client_id)
      .str(m.optional_capabilities)
      .finish();
}

std::string write(const ReqContractDetails& m, int sv) {
  const Contract& c = m.contract;
  Writer w;
  w.integer(msg::kReqContractDetails).integer(8).integer(m.req_id);
  write_contract(w, c, true);
  w.boolean(c.include_expired).str(c.sec_id_type).str(c.sec_id);
  // The parameter `sv` does not hide the namespace here, because a name before `::` is looked up
  // only among namespaces and types.
  if (sv >= sv::kBondIssuerId) w.str(c.issuer_id);
  return std::move(w).finish();
}

std::string write(const ReqMktDepth& m, int sv) {
  Writer w;
  w.integer(msg::kReqMktDepth).integer(5).integer(m.ticker_id);
  // Writer and reader must gate this field on the same version. If only the reader expected it,
  // primaryExchange would receive the currency, currency the local symbol, and so on down the
  // message.
  write_contract(w, m.contract, sv >= sv::kMktDepthPrimExchange);
  w.integer(m.num_rows);
  // Below this version the flag is dropped without an error; Client::subscribe_market_depth()
  // refuses a true flag there beforehand.
  if (sv >= sv::kSmartDepth) w.boolean(m.smart_depth);
  w.str(m.options);
  return std::move(w).finish();
}

std::string write(const CancelMktDepth& m, int sv) {
  Writer w;
  w.integer(msg::kCancelMktDepth).integer(1).integer(m.ticker_id);
  if (sv >= sv::kSmartDepth) w.boolean(m.smart_depth);
  return std::move(w).finish();
}

std::string write(const ReqTickByTickData& m, int sv) {
  Writer w;
  // Unlike the depth requests, this one carries no message version: the request id directly
  // follows the message id.
  w.integer(msg::kReqTickByTickData).integer(m.req_id);
  write_contract(w, m.contract, true);
  w.str(m.tick_type);
  if (sv >= sv::kTickByTickIgnoreSize) w.integer(m.number_of_ticks).boolean(m.ignore_size);
  return std::move(w).finish();
}

std::string write(const CancelTickByTickData& m, int) {
  return Writer{}.integer(msg::kCancelTickByTickData).integer(m.req_id).finish();
}

std::string write(const ReqCurrentTime&, int) {
  return Writer{}.integer(msg::kReqCurrentTime).integer(1).finish();
}

// Readers -----------------------------------------------------------------------------------

template <class M>
Decoded done(const Reader& r, M&& message) {
  // Comes last in each reader, since fields left over count as a fault too. ClientMessage is
  // spelled out because it cannot be deduced from the arguments.
  return wire::finish_read<ClientMessage>(r, std::forward<M>(message));
}

Decoded read_start_api(Reader& r, int) {
  StartApi m;
  r.skip("version");
  m.client_id = r.int32("clientId");
  m.optional_capabilities = r.str("optionalCapabilities");
  return done(r, std::move(m));
}

Decoded read_contract_details(Reader& r, int sv) {
  ReqContractDetails m;
  Contract& c = m.contract;
  // Consumed to reach the next field and then ignored: the layout depends on the server version,
  // not on this number.
  r.int32("version");
  m.req_id = r.int32("reqId");
  read_contract(r, c, true);
  c.include_expired = r.boolean("includeExpired");
  c.sec_id_type = r.str("secIdType");
  c.sec_id = r.str("secId");
  if (sv >= sv::kBondIssuerId) c.issuer_id = r.str("issuerId");
  return done(r, std::move(m));
}

Decoded read_mkt_depth(Reader& r, int sv) {
  ReqMktDepth m;
  r.int32("version");
  m.ticker_id = r.int32("tickerId");
  read_contract(r, m.contract, sv >= sv::kMktDepthPrimExchange);
  m.num_rows = r.int32("numRows");
  if (sv >= sv::kSmartDepth) m.smart_depth = r.boolean("isSmartDepth");
  m.options = r.str("mktDepthOptions");
  return done(r, std::move(m));
}

Decoded read_cancel_mkt_depth(Reader& r, int sv) {
  CancelMktDepth m;
  r.int32("version");
  m.ticker_id = r.int32("tickerId");
  if (sv >= sv::kSmartDepth) m.smart_depth = r.boolean("isSmartDepth");
  return done(r, std::move(m));
}

Decoded read_tick_by_tick(Reader& r, int sv) {
  ReqTickByTickData m;
  m.req_id = r.int32("reqId");
  read_contract(r, m.contract, true);
  m.tick_type = r.str("tickType");
  // Both fields share one gate; for older servers the record keeps its defaults.
  if (sv >= sv::kTickByTickIgnoreSize) {
    m.number_of_ticks = r.int32("numberOfTicks");
    m.ignore_size = r.boolean("ignoreSize");
  }
  return done(r, std::move(m));
}

Decoded read_cancel_tick_by_tick(Reader& r, int) {
  CancelTickByTickData m;
  m.req_id = r.int32("reqId");
  return done(r, std::move(m));
}

Decoded read_current_time_request(Reader& r, int) {
  // Has to be read although nothing uses it, or it would be left over and fail the message.
  r.int32("version");
  return done(r, ReqCurrentTime{});
}

// Searched from the top by id, so ids must be unique: the first match wins. A new request needs a
// row here, a write() overload and a place in ClientMessage.
constexpr wire::MessageLayout<ClientMessage> kRequests[] = {
    {msg::kStartApi, "startApi", read_start_api},
    {msg::kReqContractDetails, "reqContractDetails", read_contract_details},
    {msg::kReqMktDepth, "reqMktDepth", read_mkt_depth},
    {msg::kCancelMktDepth, "cancelMktDepth", read_cancel_mkt_depth},
    {msg::kReqTickByTickData, "reqTickByTickData", read_tick_by_tick},
    {msg::kCancelTickByTickData, "cancelTickByTickData", read_cancel_tick_by_tick},
    {msg::kReqCurrentTime, "reqCurrentTime", read_current_time_request},
};

}  // namespace

std::string encode(const ClientMessage& message, int server_version) {
  // The overload is picked at compile time for each alternative of the variant, so one without a
  // write() does not build.
  return std::visit([&](const auto& m) { return write(m, server_version); }, message);
}

Result<std::string> encode_request(const ClientMessage& message, int server_version) {
  std::string framed = encode(message, server_version);
  // The frame has 4 bytes beyond its payload, so a 104-byte frame counts as 100. The subtraction
  // is unsigned and relies on finish() returning at least those 4 bytes.
  const std::size_t payload = framed.size() - 4;
  // A payload of exactly kMaxFrameSize still passes.
  if (payload > kMaxFrameSize) {
    return make_error("the request is " + std::to_string(payload) + " bytes long, more than the " +
                      std::to_string(kMaxFrameSize) + " bytes a message may hold");
  }
  return framed;
}

// Takes the payload without those 4 framing bytes, and needs the server version the sender encoded
// for, since that decides which optional fields are present.
Decoded decode_client_message(std::string_view payload, int server_version) {
  return wire::read_message(payload, server_version, kRequests);
}

}  // namespace quire::tws
