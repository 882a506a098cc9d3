#pragma once
// The first field of every payload: which message it is. Requests and replies are numbered
// apart (9 is reqContractDetails one way and nextValidId the other); a payload's direction says
// which list its id belongs to.

namespace quire::tws::msg {

enum MessageId : int {
  // Client -> server.
  kReqContractDetails = 9,
  kReqMktDepth = 10,
  kCancelMktDepth = 11,
  kReqCurrentTime = 49,
  kStartApi = 71,
  kReqTickByTickData = 97,
  kCancelTickByTickData = 98,

  // Server -> client.
  kError = 4,
  kNextValidId = 9,
  kContractData = 10,
  kMarketDepth = 12,
  kMarketDepthL2 = 13,
  kManagedAccounts = 15,
  kCurrentTime = 49,
  kContractDataEnd = 52,
  kTickByTick = 99,
};

}  // namespace quire::tws::msg
