#pragma once
// The content-security policy sent with every HTML page. No GTK here.

#include <span>
#include <string>
#include <string_view>

namespace quire::shell {

// The page's policy with `script_sources` (such as "'sha256-...'") added to script-src. When
// the policy has no script-src, one is made from default-src's sources (what scripts fell back
// to before) plus `script_sources`, so nothing else the policy allows changes.
std::string compose_policy(std::string_view policy, std::span<const std::string> script_sources);

}  // namespace quire::shell
