/*
 * Turns a decoded request into a single line of JSON. request_json visits the message with ToJson,
 * whose overload for the held type builds an object with a type name and that request's fields;
 * contract_json fills in the nested contract. nlohmann's json keeps object keys sorted, so the
 * order of the fields written here does not affect the text.
 */
#include "request_json.hpp"

#include <nlohmann/json.hpp>

namespace quire::sim {
namespace {

using nlohmann::json;

// Fields are written even when empty or zero, so two contracts produce the same keys and differ
// only in values.
json contract_json(const tws::Contract& c) {
  return json{{"con_id", c.con_id},
              {"symbol", c.symbol},
              {"sec_type", c.sec_type},
              {"last_trade_date_or_contract_month", c.last_trade_date_or_contract_month},
              {"strike", c.strike},
              {"right", c.right},
              {"multiplier", c.multiplier},
              {"exchange", c.exchange},
              {"primary_exchange", c.primary_exchange},
              {"currency", c.currency},
              {"local_symbol", c.local_symbol},
              {"trading_class", c.trading_class},
              {"include_expired", c.include_expired},
              {"sec_id_type", c.sec_id_type},
              {"sec_id", c.sec_id},
              {"issuer_id", c.issuer_id}};
}

// One overload per request type. std::visit needs a match for each alternative of ClientMessage,
// so a new one without an overload here does not compile.
struct ToJson {
  json operator()(const tws::StartApi& m) const {
    return {{"type", "startApi"},
            {"client_id", m.client_id},
            {"optional_capabilities", m.optional_capabilities}};
  }
  json operator()(const tws::ReqContractDetails& m) const {
    return {{"type", "reqContractDetails"},
            {"req_id", m.req_id},
            {"contract", contract_json(m.contract)}};
  }
  json operator()(const tws::ReqMktDepth& m) const {
    // ticker_id goes out as req_id, the key the other requests use for their id.
    return {{"type", "reqMktDepth"},
            {"req_id", m.ticker_id},
            {"contract", contract_json(m.contract)},
            {"num_rows", m.num_rows},
            {"smart_depth", m.smart_depth},
            {"options", m.options}};
  }
  json operator()(const tws::CancelMktDepth& m) const {
    return {{"type", "cancelMktDepth"}, {"req_id", m.ticker_id}, {"smart_depth", m.smart_depth}};
  }
  json operator()(const tws::ReqTickByTickData& m) const {
    return {{"type", "reqTickByTickData"},           {"req_id", m.req_id},
            {"contract", contract_json(m.contract)}, {"tick_type", m.tick_type},
            {"number_of_ticks", m.number_of_ticks},  {"ignore_size", m.ignore_size}};
  }
  json operator()(const tws::CancelTickByTickData& m) const {
    return {{"type", "cancelTickByTickData"}, {"req_id", m.req_id}};
  }
  json operator()(const tws::ReqCurrentTime&) const { return {{"type", "reqCurrentTime"}}; }
};

}  // namespace

std::string request_json(const tws::ClientMessage& message) {
  // A client can put any bytes in a text field; invalid UTF-8 becomes U+FFFD rather than an
  // exception in the middle of a session.
  return std::visit(ToJson{}, message).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quire::sim
