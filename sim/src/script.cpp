/*
 * Turns a scenario text into blocks of steps, picks the block that answers a request, and builds
 * the bytes of each message. load_script reads the file and parse_script goes through it line by
 * line: an "on" line opens a block, and the message and close lines after it are appended to the
 * last block. find_block selects a block without marking it, so its caller has to keep the used
 * flags. The request id is filled in only by scripted_payload, so a parsed script is not tied to
 * one request.
 */
#include "script.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quire::sim {
namespace {

constexpr std::array<std::string_view, 6> kTriggers{"startApi",       "reqContractDetails",
                                                    "reqMktDepth",    "reqTickByTickData",
                                                    "cancelMktDepth", "cancelTickByTickData"};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

Error line_error(std::size_t line, const std::string& what) {
  return make_error("script line " + std::to_string(line) + ": " + what);
}

}  // namespace

bool is_trigger_kind(std::string_view kind) {
  for (std::string_view t : kTriggers) {
    if (t == kind) return true;
  }
  return false;
}

// The first bad line fails the whole script. Blank and comment lines are counted too, so the
// number in an error matches the line in the file.
Result<Script> parse_script(std::string_view text) {
  Script script;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    ++line_no;
    // Message lines are taken as written (a field may start or end with a space); only
    // directive lines are trimmed.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // A bare "on" is let in here so that it fails as an unknown trigger and not as a badly ended
    // message.
    if (line.substr(0, 3) == "on " || line == "on") {
      std::istringstream words{std::string(line.substr(2))};
      ScriptBlock block;
      std::string extra;
      words >> block.trigger >> block.symbol >> extra;
      if (!is_trigger_kind(block.trigger)) {
        return line_error(line_no, "unknown trigger '" + block.trigger + "'");
      }
      if (!extra.empty()) return line_error(line_no, "unexpected text '" + extra + "'");
      script.blocks.push_back(std::move(block));
      continue;
    }
    if (script.blocks.empty()) return line_error(line_no, "a message before any 'on' line");
    ScriptStep step;
    if (line == "close") {
      step.close = true;
    } else {
      if (raw.back() != '|') return line_error(line_no, "a message line must end in '|'");
      // Dropping the final bar first keeps the split from adding an empty field: "4||x|" gives
      // "4", "" and "x", and a lone "|" gives one empty field.
      std::string_view rest = raw.substr(0, raw.size() - 1);
      while (true) {
        const std::size_t bar = rest.find('|');
        step.fields.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
      }
    }
    script.blocks.back().steps.push_back(std::move(step));
  }
  return script;
}

Result<Script> load_script(const std::string& path) {
  // A directory opens and reads as an empty file, which would pass for an empty script.
  std::error_code ec;
  // This overload reports through ec and does not throw; a missing path gives false and fails at
  // the open below.
  if (std::filesystem::is_directory(path, ec)) {
    return make_error("cannot read script " + path + ": it is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open script " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_script(text.str());
}

std::size_t find_block(const Script& script, const std::vector<bool>& used,
                       std::string_view trigger, std::string_view symbol) {
  for (std::size_t i = 0; i < script.blocks.size(); ++i) {
    const ScriptBlock& b = script.blocks[i];
    // An index past the end of used counts as unused. The first match in file order wins, so an
    // unused block without a symbol comes before a later one that names the symbol.
    if (i < used.size() && used[i]) continue;
    if (b.trigger == trigger && (b.symbol.empty() || b.symbol == symbol)) return i;
  }
  return std::string::npos;
}

std::string scripted_payload(const ScriptStep& step, std::string_view id) {
  std::string payload;
  for (const std::string& field : step.fields) {
    std::size_t from = 0;
    while (true) {
      // The search goes on behind each placeholder and does not look into the inserted id. With id
      // 7, "a$ID$ID" becomes "a77".
      const std::size_t at = field.find("$ID", from);
      payload.append(field, from, at == std::string::npos ? std::string::npos : at - from);
      if (at == std::string::npos) break;
      payload.append(id);
      from = at + 3;
    }
    // Every field gets its NUL, an empty one too; no length prefix is added here.
    payload.push_back('\0');
  }
  return payload;
}

}  // namespace quire::sim
