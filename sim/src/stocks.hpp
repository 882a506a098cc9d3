#pragma once
// The simulator's built-in instruments and their contract-details replies.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quire/tws/messages.hpp"

namespace quire::sim {

struct StockInfo {
  const char* symbol;
  int32_t con_id;
  const char* long_name;
  const char* industry;
  const char* category;
  const char* subcategory;
  const char* primary_exchange;
  const char* local_symbol;
  const char* stock_type;
  const char* isin;
  int64_t reference_ticks;  // reference price in cents
};

std::span<const StockInfo> stock_table();

// Every listed contract that a request for this contract matches, in table order. Empty
// fields of the request (and SMART as exchange) match anything.
std::vector<const StockInfo*> find_contracts(const tws::Contract& wanted);

// The first listing of a symbol, the one whose market is simulated; nullptr when unknown.
const StockInfo* find_stock(const std::string& symbol);

// `date` is the trading day as yyyyMMdd, used for the trading-hours texts.
tws::ContractDetails make_contract_details(const StockInfo& stock, const std::string& date);

}  // namespace quire::sim
