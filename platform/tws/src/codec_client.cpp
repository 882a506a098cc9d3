// Client -> server messages: encoders for the client, decoders for the gateway's side.

#include "quire/tws/codec.hpp"
#include "wire_fields.hpp"

namespace quire::tws {
namespace {

using wire::Reader;
using wire::Writer;

enum ClientId : int {
  kReqMktDepthId = 10,
  kCancelMktDepthId = 11,
  kReqContractDetailsId = 9,
  kStartApiId = 71,
  kReqTickByTickId = 97,
  kCancelTickByTickId = 98,
};

// Writers -----------------------------------------------------------------------------------

std::string write(const StartApi& m, int) {
  return Writer{}
      .integer(kStartApiId)
      .integer(2)
      .integer(m.client_id)
      .str(m.optional_capabilities)
      .finish();
}

std::string write(const ReqContractDetails& m, int sv) {
  const Contract& c = m.contract;
  Writer w;
  w.integer(kReqContractDetailsId).integer(8).integer(m.req_id).integer(c.con_id);
  w.str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month).dbl(c.strike);
  w.str(c.right).str(c.multiplier).str(c.exchange).str(c.primary_exchange).str(c.currency);
  w.str(c.local_symbol).str(c.trading_class).boolean(c.include_expired);
  w.str(c.sec_id_type).str(c.sec_id);
  if (sv >= sv::kBondIssuerId) w.str(c.issuer_id);
  return std::move(w).finish();
}

std::string write(const ReqMktDepth& m, int sv) {
  const Contract& c = m.contract;
  Writer w;
  w.integer(kReqMktDepthId).integer(5).integer(m.ticker_id).integer(c.con_id);
  w.str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month).dbl(c.strike);
  w.str(c.right).str(c.multiplier).str(c.exchange);
  if (sv >= sv::kMktDepthPrimExchange) w.str(c.primary_exchange);
  w.str(c.currency).str(c.local_symbol).str(c.trading_class).integer(m.num_rows);
  if (sv >= sv::kSmartDepth) w.boolean(m.smart_depth);
  w.str(m.options);
  return std::move(w).finish();
}

std::string write(const CancelMktDepth& m, int sv) {
  Writer w;
  w.integer(kCancelMktDepthId).integer(1).integer(m.ticker_id);
  if (sv >= sv::kSmartDepth) w.boolean(m.smart_depth);
  return std::move(w).finish();
}

std::string write(const ReqTickByTickData& m, int sv) {
  const Contract& c = m.contract;
  Writer w;
  w.integer(kReqTickByTickId).integer(m.req_id).integer(c.con_id);
  w.str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month).dbl(c.strike);
  w.str(c.right).str(c.multiplier).str(c.exchange).str(c.primary_exchange).str(c.currency);
  w.str(c.local_symbol).str(c.trading_class).str(m.tick_type);
  if (sv >= sv::kTickByTickIgnoreSize) w.integer(m.number_of_ticks).boolean(m.ignore_size);
  return std::move(w).finish();
}

std::string write(const CancelTickByTickData& m, int) {
  return Writer{}.integer(kCancelTickByTickId).integer(m.req_id).finish();
}

// Readers -----------------------------------------------------------------------------------

template <class M>
Result<std::optional<ClientMessage>> done(const Reader& r, M&& message) {
  if (auto st = r.status(); !st) return std::move(st).take_error();
  return std::optional<ClientMessage>{std::in_place, std::in_place_type<std::decay_t<M>>,
                                      std::forward<M>(message)};
}

Result<std::optional<ClientMessage>> read_start_api(Reader& r) {
  StartApi m;
  r.skip("version");
  m.client_id = r.int32("clientId");
  m.optional_capabilities = r.str("optionalCapabilities");
  return done(r, std::move(m));
}

Result<std::optional<ClientMessage>> read_contract_details(Reader& r, int sv) {
  ReqContractDetails m;
  Contract& c = m.contract;
  r.int32("version");
  m.req_id = r.int32("reqId");
  c.con_id = r.int32("conId");
  c.symbol = r.str("symbol");
  c.sec_type = r.str("secType");
  c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
  c.strike = r.dbl("strike");
  c.right = r.str("right");
  c.multiplier = r.str("multiplier");
  c.exchange = r.str("exchange");
  c.primary_exchange = r.str("primaryExchange");
  c.currency = r.str("currency");
  c.local_symbol = r.str("localSymbol");
  c.trading_class = r.str("tradingClass");
  c.include_expired = r.boolean("includeExpired");
  c.sec_id_type = r.str("secIdType");
  c.sec_id = r.str("secId");
  if (sv >= sv::kBondIssuerId) c.issuer_id = r.str("issuerId");
  return done(r, std::move(m));
}

Result<std::optional<ClientMessage>> read_mkt_depth(Reader& r, int sv) {
  ReqMktDepth m;
  Contract& c = m.contract;
  r.int32("version");
  m.ticker_id = r.int32("tickerId");
  c.con_id = r.int32("conId");
  c.symbol = r.str("symbol");
  c.sec_type = r.str("secType");
  c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
  c.strike = r.dbl("strike");
  c.right = r.str("right");
  c.multiplier = r.str("multiplier");
  c.exchange = r.str("exchange");
  if (sv >= sv::kMktDepthPrimExchange) c.primary_exchange = r.str("primaryExchange");
  c.currency = r.str("currency");
  c.local_symbol = r.str("localSymbol");
  c.trading_class = r.str("tradingClass");
  m.num_rows = r.int32("numRows");
  if (sv >= sv::kSmartDepth) m.smart_depth = r.boolean("isSmartDepth");
  m.options = r.str("mktDepthOptions");
  return done(r, std::move(m));
}

Result<std::optional<ClientMessage>> read_cancel_mkt_depth(Reader& r, int sv) {
  CancelMktDepth m;
  r.int32("version");
  m.ticker_id = r.int32("tickerId");
  if (sv >= sv::kSmartDepth) m.smart_depth = r.boolean("isSmartDepth");
  return done(r, std::move(m));
}

Result<std::optional<ClientMessage>> read_tick_by_tick(Reader& r, int sv) {
  ReqTickByTickData m;
  Contract& c = m.contract;
  m.req_id = r.int32("reqId");
  c.con_id = r.int32("conId");
  c.symbol = r.str("symbol");
  c.sec_type = r.str("secType");
  c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
  c.strike = r.dbl("strike");
  c.right = r.str("right");
  c.multiplier = r.str("multiplier");
  c.exchange = r.str("exchange");
  c.primary_exchange = r.str("primaryExchange");
  c.currency = r.str("currency");
  c.local_symbol = r.str("localSymbol");
  c.trading_class = r.str("tradingClass");
  m.tick_type = r.str("tickType");
  if (sv >= sv::kTickByTickIgnoreSize) {
    m.number_of_ticks = r.int32("numberOfTicks");
    m.ignore_size = r.boolean("ignoreSize");
  }
  return done(r, std::move(m));
}

Result<std::optional<ClientMessage>> read_cancel_tick_by_tick(Reader& r) {
  CancelTickByTickData m;
  m.req_id = r.int32("reqId");
  return done(r, std::move(m));
}

}  // namespace

std::string encode(const ClientMessage& message, int server_version) {
  return std::visit([&](const auto& m) { return write(m, server_version); }, message);
}

Result<std::optional<ClientMessage>> decode_client_message(std::string_view payload,
                                                           int server_version) {
  auto head = wire::split_message_id(payload);
  if (!head) return std::move(head).take_error();
  const auto [id, rest] = *head;
  switch (id) {
    case kStartApiId: {
      Reader r(rest, "startApi (71)");
      return read_start_api(r);
    }
    case kReqContractDetailsId: {
      Reader r(rest, "reqContractDetails (9)");
      return read_contract_details(r, server_version);
    }
    case kReqMktDepthId: {
      Reader r(rest, "reqMktDepth (10)");
      return read_mkt_depth(r, server_version);
    }
    case kCancelMktDepthId: {
      Reader r(rest, "cancelMktDepth (11)");
      return read_cancel_mkt_depth(r, server_version);
    }
    case kReqTickByTickId: {
      Reader r(rest, "reqTickByTickData (97)");
      return read_tick_by_tick(r, server_version);
    }
    case kCancelTickByTickId: {
      Reader r(rest, "cancelTickByTickData (98)");
      return read_cancel_tick_by_tick(r);
    }
    default:
      return std::optional<ClientMessage>{};
  }
}

}  // namespace quire::tws
