#pragma once
// What the window shell is told about the application: identity, the one window, the page
// files, the content-security policy and the icon. Fixed at build time.

#include <cstdint>
#include <span>
#include <string_view>

#include "quire/shell/application.hpp"

namespace quire::gui {

inline constexpr std::string_view kProductName = "Quire";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "dev.quire.desktop";
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

shell::AppContext make_context();

// Generated at build time from app/ui and icons (app/assets.cmake).
namespace embedded {
std::span<const shell::Asset> assets();
std::string_view script_digest();  // "'sha256-<base64>'" of main.js
std::span<const std::uint8_t> icon_rgba();
}  // namespace embedded

}  // namespace quire::gui
