// The company lookup: the first contract wins, empty fields, nothing found, failures.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "feed_support.hpp"
#include "quire/ibkr.hpp"

namespace quire::feed_test {
namespace {

// Asks a simulated gateway for a company's details and checks both the answer and the single log
// line that goes with it. Each case names a symbol and may supply a script that replaces the
// simulator's own reply. The test starts the simulator, connects, begins capturing the log and
// then runs fetch_company_info to completion. An empty expected value means that the lookup must
// fail and log a warning.
struct LookupCase {
  const char* name;
  const char* symbol;
  std::string script;  // empty: the simulator's table answers
  std::optional<ibkr::CompanyInfo> expected;
  // Compared as a prefix, so a case can leave out the variable reason after "Failed to fetch
  // contract details for ZZZZ: ".
  std::string log_line;
};

class CompanyLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CompanyLookup, AnswersOrLogsWhyNot) {
  const LookupCase& c = GetParam();
  // Declared outside the branch so that the script object lives until the end of the test, as long
  // as the simulator that was given its path.
  std::optional<ScriptFile> script;
  std::vector<std::string> args;
  if (!c.script.empty()) {
    script.emplace(c.script);
    args = {"--script", script->path()};
  }
  auto sim = start_sim(args);
  ASSERT_TRUE(sim);
  rt::Runtime runtime(2);
  Args options;
  options.host = "127.0.0.1";
  options.port = sim->port();
  auto client = rt::block_on(runtime.executor(), ibkr::connect(options));
  ASSERT_TRUE(client.ok()) << client.error();
  // Capture starts after connecting, because connect logs to the same target and its lines would
  // break the count of one below.
  LogCapture log("quire::ibkr");

  auto info = rt::block_on(runtime.executor(), ibkr::fetch_company_info(**client, c.symbol));

  // Stops the test on a mismatch, so c.expected holds a value whenever the block below reads it.
  ASSERT_EQ(info.has_value(), c.expected.has_value());
  if (info) {
    EXPECT_EQ(info->long_name, c.expected->long_name);
    EXPECT_EQ(info->industry, c.expected->industry);
    EXPECT_EQ(info->category, c.expected->category);
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(c.log_line, 0), 0u) << lines[0];
}

// The last two cases separate two kinds of nothing: a reply that ends without any contract row
// logs "No contract details found", while a connection closed before the end logs a failed fetch.
INSTANTIATE_TEST_SUITE_P(
    Symbols, CompanyLookup,
    ::testing::Values(
        LookupCase{"known", "AAPL", "", ibkr::CompanyInfo{"APPLE INC", "Technology", "Computers"},
                   "INFO AAPL: APPLE INC | Technology / Computers"},
        LookupCase{"two_contracts_first_wins", "BP", "",
                   ibkr::CompanyInfo{"BP PLC-SPONS ADR", "Energy", "Oil&Gas"},
                   "INFO BP: BP PLC-SPONS ADR | Energy / Oil&Gas"},
        LookupCase{"empty_industry_and_category", "SPY", "",
                   ibkr::CompanyInfo{"SPDR S&P 500 ETF TRUST", "", ""},
                   "INFO SPY: SPDR S&P 500 ETF TRUST |  / "},
        LookupCase{"unknown_symbol", "ZZZZ", "", std::nullopt,
                   "WARN Failed to fetch contract details for ZZZZ: "},
        LookupCase{"end_marker_only", "AAPL", "on reqContractDetails AAPL\n52|1|$ID|\n",
                   std::nullopt, "WARN No contract details found for AAPL"},
        LookupCase{"connection_lost_before_the_end", "AAPL",
                   "on reqContractDetails AAPL\nclose\n", std::nullopt,
                   "WARN Failed to fetch contract details for AAPL: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quire::feed_test
