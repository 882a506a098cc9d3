/*
 * Turns a contract-details reply into its sequence of wire fields and back. Fields carry no names,
 * so writer and reader walk the same order by hand, and a server-version gate in one needs its
 * twin in the other. The reader also obeys the message's own version and so accepts shorter, older
 * bodies, while the writer produces only the newest layout. Neither keeps state between calls.
 * Faults are recorded in the Reader passed in, so a returned record counts only if that reader has
 * not failed.
 */
#include "codec_contract_data.hpp"

#include "quire/tws/message_ids.hpp"
#include "wire_text.hpp"

namespace quire::tws {
namespace {

// The message's own version field is gone from 164 on; below it the gateway always writes 8.
constexpr int kContractDataVersion = 8;

}  // namespace

std::string write_contract_data(const ContractData& m, int sv) {
  const ContractDetails& d = m.details;
  const Contract& c = d.contract;
  wire::Writer w;
  w.integer(msg::kContractData);
  // At server version 163 the payload starts 10, 8, reqId; at 164 it starts 10, reqId.
  if (sv < sv::kSizeRules) w.integer(kContractDataVersion);
  w.integer(m.req_id).str(c.symbol).str(c.sec_type).str(c.last_trade_date_or_contract_month);
  w.dbl(c.strike).str(c.right).str(c.exchange).str(c.currency).str(c.local_symbol);
  w.str(d.market_name).str(c.trading_class).integer(c.con_id).dbl(d.min_tick);
  // Outside 110 to 163 the value is not sent, and the reader leaves it at its default of 1.
  if (sv >= sv::kMdSizeMultiplier && sv < sv::kSizeRules) w.integer(d.md_size_multiplier);
  w.str(c.multiplier).str(d.order_types).str(d.valid_exchanges).integer(d.price_magnifier);
  w.integer(d.under_con_id);
  // The reader undoes this conversion with text_from_wire(), which must be given the same server
  // version.
  w.str(wire::text_for_wire(d.long_name, sv));
  w.str(c.primary_exchange).str(d.contract_month).str(d.industry).str(d.category);
  w.str(d.subcategory).str(d.time_zone_id).str(d.trading_hours).str(d.liquid_hours);
  // The gateway leaves an absent multiplier empty; readers take "" as 0, so nothing is lost.
  w.str(d.ev_rule);
  if (d.ev_multiplier == 0.0) {
    w.str("");
  } else {
    w.dbl(d.ev_multiplier);
  }
  // The count comes first, then two fields per entry: two entries travel as 2, tag, value, tag,
  // value.
  w.integer(static_cast<int64_t>(d.sec_id_list.size()));
  for (const auto& [tag, value] : d.sec_id_list) w.str(tag).str(value);
  if (sv >= sv::kAggGroup) w.integer(d.agg_group);
  if (sv >= sv::kUnderlyingInfo) w.str(d.under_symbol).str(d.under_sec_type);
  if (sv >= sv::kMarketRules) w.str(d.market_rule_ids);
  if (sv >= sv::kRealExpirationDate) w.str(d.real_expiration_date);
  if (sv >= sv::kStockType) w.str(d.stock_type);
  // An exact match, not a minimum: only 163 carries this field, and from 164 the three size fields
  // take its place.
  if (sv == sv::kFractionalSizes) w.str(d.size_min_tick);
  if (sv >= sv::kSizeRules) w.str(d.min_size).str(d.size_increment).str(d.suggested_size_increment);
  return w.finish();
}

// Expects the message id to have been consumed already, since the first field read here is the
// version or the request id.
ContractData read_contract_data(wire::Reader& r, int sv) {
  ContractData m;
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  // From 164 on the version is taken as 8, so every `version >=` branch below runs.
  const int version = sv < sv::kSizeRules ? r.int32("version") : kContractDataVersion;
  // Bodies older than version 3 have no request id; -1 marks that.
  m.req_id = version >= 3 ? r.int32("reqId") : -1;
  c.symbol = r.str("symbol");
  c.sec_type = r.str("secType");
  c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
  c.strike = r.dbl("strike");
  c.right = r.str("right");
  c.exchange = r.str("exchange");
  c.currency = r.str("currency");
  c.local_symbol = r.str("localSymbol");
  d.market_name = r.str("marketName");
  c.trading_class = r.str("tradingClass");
  c.con_id = r.int32("conId");
  d.min_tick = r.dbl("minTick");
  if (sv >= sv::kMdSizeMultiplier && sv < sv::kSizeRules) {
    d.md_size_multiplier = r.int32("mdSizeMultiplier");
  }
  c.multiplier = r.str("multiplier");
  d.order_types = r.str("orderTypes");
  d.valid_exchanges = r.str("validExchanges");
  if (version >= 2) d.price_magnifier = r.int32("priceMagnifier");
  if (version >= 4) d.under_con_id = r.int32("underConId");
  if (version >= 5) {
    d.long_name = wire::text_from_wire(r.raw("longName"), sv);
    c.primary_exchange = r.str("primaryExchange");
  }
  if (version >= 6) {
    d.contract_month = r.str("contractMonth");
    d.industry = r.str("industry");
    d.category = r.str("category");
    d.subcategory = r.str("subcategory");
    d.time_zone_id = r.str("timeZoneId");
    d.trading_hours = r.str("tradingHours");
    d.liquid_hours = r.str("liquidHours");
  }
  // Tested before version 7 on purpose: the ev fields precede the id list on the wire, so sorting
  // these blocks by number would misread version 8 bodies.
  if (version >= 8) {
    d.ev_rule = r.str("evRule");
    d.ev_multiplier = r.dbl("evMultiplier");
  }
  if (version >= 7) {
    // With five fields left, 5 / 2 allows two entries, so a count of 3 is refused.
    const int32_t count = r.int32("secIdListCount");
    // Each entry takes two fields; a count the payload cannot hold is a fault, not a reason to
    // reserve memory for it.
    if (count < 0 || static_cast<std::size_t>(count) > r.remaining_fields() / 2) {
      // If reading the count already failed, that first fault is kept.
      if (!r.failed()) {
        r.fail("secIdListCount " + std::to_string(count) +
               " does not match the fields that follow");
      }
    } else {
      d.sec_id_list.reserve(static_cast<std::size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        // Read in separate statements because C++ does not fix the order in which call arguments
        // are evaluated, and the tag must be taken first.
        auto tag = r.str("secIdList.tag");
        auto value = r.str("secIdList.value");
        d.sec_id_list.emplace_back(std::move(tag), std::move(value));
      }
    }
  }
  if (sv >= sv::kAggGroup) d.agg_group = r.int32("aggGroup");
  if (sv >= sv::kUnderlyingInfo) {
    d.under_symbol = r.str("underSymbol");
    d.under_sec_type = r.str("underSecType");
  }
  if (sv >= sv::kMarketRules) d.market_rule_ids = r.str("marketRuleIds");
  if (sv >= sv::kRealExpirationDate) d.real_expiration_date = r.str("realExpirationDate");
  if (sv >= sv::kStockType) d.stock_type = r.str("stockType");
  // Size fields stay as text, so no digits are lost by converting to double.
  if (sv == sv::kFractionalSizes) d.size_min_tick = r.decimal_text("sizeMinTick");
  if (sv >= sv::kSizeRules) {
    d.min_size = r.decimal_text("minSize");
    d.size_increment = r.decimal_text("sizeIncrement");
    d.suggested_size_increment = r.decimal_text("suggestedSizeIncrement");
  }
  return m;
}

}  // namespace quire::tws
