#pragma once
// The contracts and contract details that the codec's tests, the client's tests, the decode
// benchmark and the fuzz seeds build messages from.

#include <string>
#include <utility>

#include "quire/tws/messages.hpp"

namespace quire::test {

// What the program asks for: the symbol on SMART, a US stock; every other field at its default.
inline tws::Contract stock(std::string symbol) {
  tws::Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// Every field set, none to its default (an option), so that a layout that drops or moves one
// shows in a round trip.
inline tws::Contract every_field_contract() {
  return tws::Contract{
      265598,                   // conId
      "AAPL",                   // symbol
      "STK",                    // secType
      "20261218",               // lastTradeDateOrContractMonth
      187.5,                    // strike
      "C",                      // right
      "100",                    // multiplier
      "SMART",                  // exchange
      "NASDAQ",                 // primaryExchange
      "USD",                    // currency
      "AAPL  261218C00187500",  // localSymbol
      "AAPL",                   // tradingClass
      true,                     // includeExpired
      "ISIN",                   // secIdType
      "US0378331005",           // secId
      "e1234",                  // issuerId
  };
}

// AAPL's contract details as a gateway sent them at server version 176, for request 9000.
inline tws::ContractData captured_aapl() {
  tws::ContractData m;
  m.req_id = 9000;
  tws::ContractDetails& d = m.details;
  d.contract = stock("AAPL");
  d.contract.local_symbol = "AAPL";
  d.contract.trading_class = "NMS";
  d.contract.con_id = 265598;
  d.contract.primary_exchange = "NASDAQ";
  d.market_name = "NMS";
  d.min_tick = 0.01;
  d.order_types = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET";
  d.valid_exchanges = "SMART,AMEX,NYSE,CBOE,PHLX,ISE";
  d.price_magnifier = 1;
  d.long_name = "APPLE INC";
  d.industry = "Technology";
  d.category = "Computers";
  d.subcategory = "Computers";
  d.time_zone_id = "US/Eastern";
  d.trading_hours = "20250324:0400-20250324:2000;20250325:0400-20250325:2000";
  d.liquid_hours = "20250324:0930-20250324:1600;20250325:0930-20250325:1600";
  d.sec_id_list = {{"ISIN", "US0378331005"}};
  d.market_rule_ids = "26,26,26,26,26,26";
  d.stock_type = "COMMON";
  d.min_size = "0.0001";
  d.size_increment = "0.0001";
  d.suggested_size_increment = "100";
  d.agg_group = 1;
  return m;
}

}  // namespace quire::test
