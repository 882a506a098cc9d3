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

int64_t to_shares(double size) {
  // A plain cast is undefined outside the int64 range and for NaN; the gateway may send either.
  if (std::isnan(size)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact in a double
  if (size >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (size < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(size);  // truncates toward zero
}

}  // namespace quire::ibkr
