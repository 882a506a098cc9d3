#pragma once
// Error texts the gateway sends from more than one place.

namespace quire::sim {

inline constexpr const char* kNoSecurityText =
    "No security definition has been found for the request";
inline constexpr const char* kResetText =
    "Market depth data has been RESET. Please empty deep book contents before applying any new "
    "entries.";

}  // namespace quire::sim
