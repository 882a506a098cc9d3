/*
 * Answers contract lookups from a fixed, compile-time table of US-dollar listings. A request is
 * narrowed to pointers into that table, and a listing can then be expanded into a full details
 * reply. The table has static storage, so the span and the pointers handed out stay valid for the
 * whole run and nobody frees them. Row order carries meaning: a lookup by symbol alone takes the
 * first row that fits, so moving rows can change which listing is picked.
 */
#include "stocks.hpp"

#include <array>

namespace quire::sim {
namespace {

// BP is listed twice (the ADR and the ordinary share traded over the counter) so that a
// client sees two contracts for one symbol; SPY carries no industry or category.
constexpr std::array kStocks{
    StockInfo{"AAPL", 265598, "APPLE INC", "Technology", "Computers", "Computers", "NASDAQ", "AAPL",
              "COMMON", "US0378331005", 18950},
    StockInfo{"MSFT", 272093, "MICROSOFT CORP", "Technology", "Software", "Applications Software",
              "NASDAQ", "MSFT", "COMMON", "US5949181045", 41520},
    StockInfo{"NVDA", 4815747, "NVIDIA CORP", "Technology", "Semiconductors",
              "Electronic Compo-Semicon", "NASDAQ", "NVDA", "COMMON", "US67066G1040", 12875},
    StockInfo{"AMZN", 3691937, "AMAZON.COM INC", "Communications", "Internet",
              "E-Commerce/Products", "NASDAQ", "AMZN", "COMMON", "US0231351067", 18230},
    StockInfo{"GOOGL", 208813719, "ALPHABET INC-CL A", "Communications", "Internet",
              "Web Portals/ISP", "NASDAQ", "GOOGL", "COMMON", "US02079K3059", 16590},
    StockInfo{"META", 107113386, "META PLATFORMS INC-CLASS A", "Communications", "Internet",
              "Internet Content-Entmnt", "NASDAQ", "META", "COMMON", "US30303M1027", 50210},
    StockInfo{"TSLA", 76792991, "TESLA INC", "Consumer, Cyclical", "Auto Manufacturers",
              "Auto-Cars/Light Trucks", "NASDAQ", "TSLA", "COMMON", "US88160R1014", 24815},
    StockInfo{"JPM", 1520593, "JPMORGAN CHASE & CO", "Financial", "Banks", "Money Center Banks",
              "NYSE", "JPM", "COMMON", "US46625H1005", 19890},
    StockInfo{"XOM", 13977, "EXXON MOBIL CORP", "Energy", "Oil&Gas", "Oil Comp-Integrated", "NYSE",
              "XOM", "COMMON", "US30231G1022", 11245},
    StockInfo{"KO", 8894, "COCA-COLA CO/THE", "Consumer, Non-cyclical", "Beverages",
              "Beverages-Non-alcoholic", "NYSE", "KO", "COMMON", "US1912161007", 6120},
    StockInfo{"SPY", 756733, "SPDR S&P 500 ETF TRUST", "", "", "", "ARCA", "SPY", "ETF",
              "US78462F1030", 52735},
    StockInfo{"BP", 4728, "BP PLC-SPONS ADR", "Energy", "Oil&Gas", "Oil Comp-Integrated", "NYSE",
              "BP", "ADR", "US0556221044", 3512},
    StockInfo{"BP", 29612200, "BP PLC", "Energy", "Oil&Gas", "Oil Comp-Integrated", "PINK", "BPAQF",
              "COMMON", "GB0007980591", 585},
};

// Keep this free of a trailing comma: make_contract_details counts the commas to decide how many
// market rules to list.
constexpr const char* kValidExchanges =
    "SMART,AMEX,NYSE,CBOE,PHLX,ISE,CHX,ARCA,ISLAND,DRCTEDGE,BEX,BATS,EDGEA,BYX,IEX,EDGX,FOXRIVER,"
    "PEARL,NYSENAT,LTSE,MEMX,IBEOS,OVERNIGHT,TPLUS0,PSX";

// An empty `want` accepts any value; otherwise the texts must be equal, case included.
bool matches(const char* have, const std::string& want) { return want.empty() || want == have; }

}  // namespace

std::span<const StockInfo> stock_table() { return kStocks; }

std::vector<const StockInfo*> find_contracts(const tws::Contract& wanted) {
  std::vector<const StockInfo*> found;
  // A request for another security type or currency is no error here: it gets an empty list, as an
  // unknown symbol does.
  if (!wanted.sec_type.empty() && wanted.sec_type != "STK") return found;
  if (!wanted.currency.empty() && wanted.currency != "USD") return found;
  for (const StockInfo& stock : kStocks) {
    // The symbol has no wildcard. An empty one finds nothing, even with a valid con_id beside it.
    // "BP" alone gives two contracts; "BP" with con_id 4728 leaves only the ADR.
    if (wanted.symbol != stock.symbol) continue;
    if (wanted.con_id != 0 && wanted.con_id != stock.con_id) continue;
    if (!matches(stock.primary_exchange, wanted.primary_exchange)) continue;
    if (!matches(stock.local_symbol, wanted.local_symbol)) continue;
    found.push_back(&stock);
  }
  return found;
}

// The scan stops at the first hit, so "BP" gives the NYSE row (4728) and never the PINK one below
// it.
const StockInfo* find_stock(const std::string& symbol) {
  for (const StockInfo& stock : kStocks) {
    if (symbol == stock.symbol) return &stock;
  }
  return nullptr;
}

tws::ContractDetails make_contract_details(const StockInfo& stock, const std::string& date) {
  tws::ContractDetails d;
  d.contract.con_id = stock.con_id;
  d.contract.symbol = stock.symbol;
  d.contract.sec_type = "STK";
  d.contract.exchange = "SMART";
  d.contract.primary_exchange = stock.primary_exchange;
  d.contract.currency = "USD";
  d.contract.local_symbol = stock.local_symbol;
  // The string_view makes this compare characters; two plain `const char*` would compare
  // addresses.
  const bool nasdaq = std::string_view(stock.primary_exchange) == "NASDAQ";
  // NASDAQ listings report "NMS" as market name and trading class; others report their primary
  // exchange, so KO gets "NYSE" for both.
  d.market_name = nasdaq ? "NMS" : stock.primary_exchange;
  d.contract.trading_class = d.market_name;
  d.min_tick = 0.01;
  d.order_types =
      "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,AVGCOST,BASKET,COND,CONDORDER,DAY,DEACT,DEACTDIS,GAT,GTC,"
      "GTD,GTT,HID,IOC,LIT,LMT,MIT,MKT,MOC,MTL,NONALGO,OCA,REL,RTH,SCALE,STP,STPLMT,TRAIL,"
      "TRAILLIT,TRAILLMT,WHATIF";
  d.valid_exchanges = kValidExchanges;
  d.price_magnifier = 1;
  d.under_con_id = 0;
  d.long_name = stock.long_name;
  d.industry = stock.industry;
  d.category = stock.category;
  d.subcategory = stock.subcategory;
  d.time_zone_id = "US/Eastern";
  d.trading_hours = date + ":0400-" + date + ":2000";
  d.liquid_hours = date + ":0930-" + date + ":1600";
  d.sec_id_list = {{"ISIN", stock.isin}};
  d.agg_group = 1;
  // One market rule per valid exchange, in the same order.
  d.market_rule_ids = "26";
  // The list already holds one rule, and each comma adds another: three exchanges have two commas
  // and give "26,26,26". Deriving the count from the text keeps both lists the same length when an
  // exchange is added.
  for (const char* c = kValidExchanges; *c != '\0'; ++c) {
    if (*c == ',') d.market_rule_ids += ",26";
  }
  d.stock_type = stock.stock_type;
  d.min_size = "0.0001";
  d.size_increment = "0.0001";
  d.suggested_size_increment = "100";
  return d;
}

}  // namespace quire::sim
