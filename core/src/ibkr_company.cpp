/*
 * Asks the gateway for a symbol's contract details and reduces the first match to name, industry
 * and category; a failure and an empty answer are both logged and give nullopt.
 */
#include "quire/ibkr.hpp"
#include "quire/log.hpp"

namespace quire::ibkr {

rt::Task<std::optional<CompanyInfo>> fetch_company_info(tws::Client& client, std::string symbol) {
  auto log = log::get(log::kIbkr);
  // Named before the co_await (docs/architecture.md, "g++ 12 and awaited temporaries").
  const tws::Contract contract = stock_contract(symbol);
  auto details = co_await client.contract_details(contract);
  if (!details.ok()) {
    log->warn("Failed to fetch contract details for {}: {}", symbol, details.error());
    co_return std::nullopt;
  }
  if (details->empty()) {
    log->warn("No contract details found for {}", symbol);
    co_return std::nullopt;
  }
  // The checks above make front() valid here; any later matches are ignored.
  const tws::ContractDetails& first = details->front();
  log->info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
  co_return CompanyInfo{first.long_name, first.industry, first.category};
}

}  // namespace quire::ibkr
