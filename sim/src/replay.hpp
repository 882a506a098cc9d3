#pragma once
// What a recording holds per symbol, ready to be served again: the contract details the
// gateway gave, and the messages of one depth subscription and one tick-by-tick subscription
// with their times since the request.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quire/result.hpp"
#include "quire/tws/messages.hpp"
#include "recording.hpp"

namespace quire::sim {

struct TimedMessage {
  int64_t after_us = 0;  // since the request that this answers
  tws::ServerMessage message;
};

struct ReplayStream {
  std::vector<TimedMessage> messages;
  bool empty() const { return messages.empty(); }
  int64_t span_us() const { return messages.empty() ? 0 : messages.back().after_us; }
};

struct ReplaySymbol {
  std::vector<tws::ContractDetails> details;  // empty: none recorded
  ReplayStream depth;
  ReplayStream trades;
};

struct ReplayCatalog {
  std::map<std::string, ReplaySymbol> symbols;
  std::vector<std::string> notes;  // what was left out, for the log
};

// The first complete answer to each kind of request per symbol, taken from every connection of
// the recording. A subscription's stream runs until its cancel or the end of its connection.
// Messages the codec cannot decode (quote ticks) are left out and counted in a note.
Result<ReplayCatalog> build_catalog(const Recording& recording);

// The message addressed to another request id.
tws::ServerMessage with_request_id(tws::ServerMessage message, int32_t id);

}  // namespace quire::sim
