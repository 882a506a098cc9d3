// The content-security policy text sent with HTML pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quire/shell/policy_text.hpp"

namespace quire::shell {
namespace {

TEST(Policy, AddsScriptSources) {
  const std::string hash = "'sha256-AAAA'";
  struct Case {
    const char* policy;
    std::vector<std::string> sources;
    const char* expected;
  } cases[] = {
      {"default-src 'self'; style-src 'self' 'unsafe-inline'",
       {hash},
       "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAAA'"},
      {"default-src 'self'; style-src 'self' 'unsafe-inline'",
       {hash, "'sha256-BBBB'"},
       "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAAA' "
       "'sha256-BBBB'"},
      // An existing script-src keeps its sources and gains ours.
      {"default-src 'self'; script-src 'self' https://cdn.test",
       {hash},
       "default-src 'self'; script-src 'self' https://cdn.test 'sha256-AAAA'"},
      {"SCRIPT-SRC 'self'", {hash}, "SCRIPT-SRC 'self' 'sha256-AAAA'"},
      // No default-src: only the digests.
      {"style-src 'self'", {hash}, "style-src 'self'; script-src 'sha256-AAAA'"},
      // 'none' cannot be combined: the digests replace it.
      {"default-src 'none'", {hash}, "default-src 'none'; script-src 'sha256-AAAA'"},
      // Stray separators and spaces are tidied.
      {"  default-src 'self' ;; style-src 'self';  ",
       {hash},
       "default-src 'self'; style-src 'self'; script-src 'self' 'sha256-AAAA'"},
      // Nothing to add: the policy as it is.
      {"default-src 'self'; style-src 'self' 'unsafe-inline'",
       {},
       "default-src 'self'; style-src 'self' 'unsafe-inline'"},
      {"", {hash}, "script-src 'sha256-AAAA'"},
      // A directive whose name merely starts like script-src is another directive.
      {"default-src 'self'; script-src-elem 'self'",
       {hash},
       "default-src 'self'; script-src-elem 'self'; script-src 'self' 'sha256-AAAA'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compose_policy(c.policy, c.sources), c.expected) << c.policy;
  }
}

}  // namespace
}  // namespace quire::shell
