#pragma once
// The TWS API messages Quire speaks, as plain records, for both directions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quire/tws/side.hpp"

namespace quire::tws {

inline constexpr int kMinServerVersion = 100;
inline constexpr int kMaxServerVersion = 176;
inline constexpr std::size_t kMaxFrameSize = 0xFFFFFF;  // payload bytes; larger frames are refused

// Server versions that gate fields we send or read.
namespace sv {
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kAggGroup = 121;
inline constexpr int kUnderlyingInfo = 122;
inline constexpr int kMarketRules = 126;
inline constexpr int kRealExpirationDate = 134;
inline constexpr int kTickByTick = 137;
inline constexpr int kTickByTickIgnoreSize = 140;
inline constexpr int kSmartDepth = 146;
inline constexpr int kMktDepthPrimExchange = 149;
inline constexpr int kStockType = 152;
inline constexpr int kEncodeMsgAscii7 = 153;
inline constexpr int kFractionalSizes = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kBondIssuerId = 176;
}  // namespace sv

struct Contract {
  int32_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  double strike = 0.0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  bool include_expired = false;
  std::string sec_id_type;
  std::string sec_id;
  std::string issuer_id;
  bool operator==(const Contract&) const = default;
};

// ---- client -> server ----------------------------------------------------------------------

struct StartApi {  // 71, version 2
  int32_t client_id = 0;
  std::string optional_capabilities;
  bool operator==(const StartApi&) const = default;
};
struct ReqContractDetails {  // 9, version 8
  int32_t req_id = 0;
  Contract contract;
  bool operator==(const ReqContractDetails&) const = default;
};
struct ReqMktDepth {  // 10, version 5
  int32_t ticker_id = 0;
  Contract contract;
  int32_t num_rows = 0;
  bool smart_depth = false;
  std::string options;
  bool operator==(const ReqMktDepth&) const = default;
};
struct CancelMktDepth {  // 11, version 1
  int32_t ticker_id = 0;
  bool smart_depth = false;
  bool operator==(const CancelMktDepth&) const = default;
};
struct ReqTickByTickData {  // 97, no version field
  int32_t req_id = 0;
  Contract contract;
  std::string tick_type;
  int32_t number_of_ticks = 0;
  bool ignore_size = false;
  bool operator==(const ReqTickByTickData&) const = default;
};
struct CancelTickByTickData {  // 98, no version field
  int32_t req_id = 0;
  bool operator==(const CancelTickByTickData&) const = default;
};
struct ReqCurrentTime {  // 49, version 1; the cheapest request a gateway answers
  bool operator==(const ReqCurrentTime&) const = default;
};

using ClientMessage = std::variant<StartApi, ReqContractDetails, ReqMktDepth, CancelMktDepth,
                                   ReqTickByTickData, CancelTickByTickData, ReqCurrentTime>;

// ---- server -> client ----------------------------------------------------------------------

struct ServerHello {  // the first framed reply: two fields
  int32_t server_version = 0;
  std::string connection_time;
  bool operator==(const ServerHello&) const = default;
};
struct ErrorMessage {  // 4, version 2 (text may hold \uXXXX escapes from 153; decoded)
  int32_t id = -1;
  int32_t code = 0;
  std::string message;
  std::string advanced_order_reject_json;  // from 166
  bool operator==(const ErrorMessage&) const = default;
};
struct NextValidId {  // 9, version 1
  int32_t order_id = 0;
  bool operator==(const NextValidId&) const = default;
};
struct ManagedAccounts {  // 15, version 1
  std::string accounts;
  bool operator==(const ManagedAccounts&) const = default;
};
struct ContractDetails {  // the body of message 10
  Contract contract;
  std::string market_name;
  double min_tick = 0.0;
  int32_t md_size_multiplier = 1;  // only 110 <= sv < 164
  std::string order_types;
  std::string valid_exchanges;
  int32_t price_magnifier = 0;
  int32_t under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0.0;
  std::vector<std::pair<std::string, std::string>> sec_id_list;
  int32_t agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::string size_min_tick;  // Decimal text, only at sv == 163
  std::string min_size;       // Decimal texts, from 164
  std::string size_increment;
  std::string suggested_size_increment;
  bool operator==(const ContractDetails&) const = default;
};
struct ContractData {  // 10 (version field only below 164)
  int32_t req_id = 0;
  ContractDetails details;
  bool operator==(const ContractData&) const = default;
};
struct ContractDataEnd {  // 52, version 1
  int32_t req_id = 0;
  bool operator==(const ContractDataEnd&) const = default;
};
struct MarketDepth {  // 12, version 1
  int32_t ticker_id = 0;
  int32_t position = 0;
  int32_t operation = 0;  // 0 insert, 1 update, 2 delete
  Side side = Side::Ask;
  double price = 0.0;
  double size = 0.0;  // Decimal from 163, integer text before
  bool operator==(const MarketDepth&) const = default;
};
struct MarketDepthL2 {  // 13, version 1
  int32_t ticker_id = 0;
  int32_t position = 0;
  std::string market_maker;
  int32_t operation = 0;
  Side side = Side::Ask;
  double price = 0.0;
  double size = 0.0;
  bool smart_depth = false;  // from 146
  bool operator==(const MarketDepthL2&) const = default;
};
struct TickByTickLast {  // 99 with tick type 1 (Last) or 2 (AllLast); no version field
  int32_t req_id = 0;
  int32_t tick_type = 2;
  int64_t time = 0;  // Unix epoch seconds
  double price = 0.0;
  double size = 0.0;
  int32_t attrib_mask = 0;  // bit 0 past limit, bit 1 unreported
  std::string exchange;
  std::string special_conditions;
  bool operator==(const TickByTickLast&) const = default;
};

struct CurrentTime {  // 49, version 1
  int64_t time = 0;   // Unix epoch seconds
  bool operator==(const CurrentTime&) const = default;
};

using ServerMessage =
    std::variant<ErrorMessage, NextValidId, ManagedAccounts, ContractData, ContractDataEnd,
                 MarketDepth, MarketDepthL2, TickByTickLast, CurrentTime>;

}  // namespace quire::tws
