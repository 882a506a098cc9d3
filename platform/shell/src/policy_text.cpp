/*
 * Adds script sources to a content security policy and returns the result as text. compose_policy
 * splits the policy into trimmed directives, notes where script-src and default-src stand, extends
 * the first or builds it from the second, and joins the pieces with "; ". Existing directives keep
 * their order, and a new script-src goes last.
 */
#include "quire/shell/policy_text.hpp"

#include <optional>
#include <vector>

namespace quire::shell {
namespace {

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Empty pieces are dropped, so "a; ;b;" gives "a" and "b".
std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> out;
  while (!policy.empty()) {
    const std::size_t end = policy.find(';');
    const std::string_view piece = trim(policy.substr(0, end));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 1);
  }
  return out;
}

// Directive names are case-insensitive; the value starts after the first white space.
std::string_view directive_name(std::string_view directive) {
  return directive.substr(0, directive.find_first_of(" \t"));
}

// The name argument must be in lower case, since only the directive's side is folded.
bool name_is(std::string_view directive, std::string_view name) {
  const std::string_view actual = directive_name(directive);
  if (actual.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(actual[i]) != name[i]) return false;
  }
  return true;
}

std::string_view directive_value(std::string_view directive) {
  const std::string_view name = directive_name(directive);
  return trim(directive.substr(name.size()));
}

}  // namespace

std::string compose_policy(std::string_view policy, std::span<const std::string> script_sources) {
  std::vector<std::string> directives = split_directives(policy);
  std::string extra;
  // Each source brings its own leading space, so extra can be appended to a directive as it is.
  for (const std::string& source : script_sources) extra.append(" ").append(source);

  std::optional<std::size_t> script_src;
  std::optional<std::size_t> default_src;
  for (std::size_t i = 0; i < directives.size(); ++i) {
    if (name_is(directives[i], "script-src")) script_src = i;
    if (name_is(directives[i], "default-src")) default_src = i;
  }
  if (script_src) {
    directives[*script_src] += extra;
  } else if (!script_sources.empty()) {
    // A script-src takes the place of default-src for scripts, so the inherited sources are copied
    // over: "default-src 'self'" with one source D adds "script-src 'self' D".
    std::string added = "script-src";
    if (default_src) {
      // This view points into directives; its text is copied into added before push_back can move
      // the strings.
      const std::string_view inherited = directive_value(directives[*default_src]);
      // 'none' cannot stand beside other sources; the digests replace it.
      if (!inherited.empty() && inherited != "'none'") added.append(" ").append(inherited);
    }
    directives.push_back(added + extra);
  }

  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace quire::shell
