/*
 * Builds the contract for a bare symbol, fixed to a US dollar stock with SMART as its exchange.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "quire/ibkr.hpp"

namespace quire::ibkr {

tws::Contract stock_contract(std::string_view symbol) {
  tws::Contract contract;
  contract.symbol = std::string(symbol);
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

}  // namespace quire::ibkr
