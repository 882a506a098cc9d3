#pragma once
// Scenario scripts: exact messages to send when a given request arrives.
//
//   # a comment; blank lines are ignored
//   on reqMktDepth AAPL          trigger: a request kind, optionally for one symbol
//   13|1|$ID|0|NSDQ|0|1|189.5|300|1|
//   4|2|$ID|317|Market depth data has been RESET. Please empty ...|
//   close
//
// Trigger kinds: startApi (after the greeting), reqContractDetails, reqMktDepth,
// reqTickByTickData, cancelMktDepth, cancelTickByTickData. Each field ends in '|' as in the
// protocol notes ("||" is an empty field), so every message line ends in '|'. "$ID" stands for
// the request's id (the client id for startApi). "close" drops the connection once everything
// before it has been written.
//
// Every block fires at most once per connection, in file order. A request that a block answers
// gets only the block's messages (no live stream); one no block matches is served as usual.
// Cancels always stop their stream; a block for a cancel adds messages to that.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quire/result.hpp"

namespace quire::sim {

struct ScriptStep {
  bool close = false;
  std::vector<std::string> fields;  // when !close
};

struct ScriptBlock {
  std::string trigger;
  std::string symbol;  // empty: any
  std::vector<ScriptStep> steps;
};

struct Script {
  std::vector<ScriptBlock> blocks;
};

Result<Script> parse_script(std::string_view text);
Result<Script> load_script(const std::string& path);

// Index of the first block not yet used that matches, or npos.
std::size_t find_block(const Script& script, const std::vector<bool>& used,
                       std::string_view trigger, std::string_view symbol);

// The payload of one scripted message, "$ID" replaced.
std::string scripted_payload(const ScriptStep& step, std::string_view id);

bool is_trigger_kind(std::string_view kind);

}  // namespace quire::sim
