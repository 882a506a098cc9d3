#pragma once
// The quire:// scheme: serves the stored page files, each decompressed per request, HTML with
// the content-security policy header.

#include "shell_core.hpp"

namespace quire::shell {

inline constexpr const char* kScheme = "quire";

// `core` must outlive `context`.
void register_scheme(WebKitWebContext* context, ShellCore& core);

}  // namespace quire::shell
