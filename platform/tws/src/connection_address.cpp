// The gateway address text: a host name or an IPv4/IPv6 literal, a colon, a decimal port. The
// port follows the last colon, so "::1:4002" works as well as "[::1]:4002".

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "connection.hpp"

namespace quire::tws {

namespace {

// Splits a gateway address at its last colon, checks host and port separately and returns both as
// text. A failed check ends the parse with an error that quotes the whole input and gives the
// reason. Nothing is resolved here, so a host passes if it is non-empty and free of white space.
Error malformed(std::string_view address, std::string_view why) {
  return make_error(
      fmt::format("invalid gateway address \"{}\": {} (expected host:port)", address, why));
}

}  // namespace

Result<GatewayAddress> parse_gateway_address(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return malformed(address, "no port");
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);

  // Stripping comes before the empty check, so "[]:4002" is refused as having no host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return malformed(address, "no host");
  const bool spaces = std::any_of(host.begin(), host.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  });
  if (spaces) return malformed(address, "white space in the host");

  if (port.empty()) return malformed(address, "no port");
  const bool digits = std::all_of(port.begin(), port.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  // A port too large for unsigned sets ec, so it fails rather than wraps.
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (!digits || ec != std::errc{} || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return malformed(address, fmt::format("port \"{}\" is not a number from 1 to 65535", port));
  }
  // Rewriting the number drops leading zeros: "04002" becomes "4002".
  return GatewayAddress{std::string(host), std::to_string(value)};
}

}  // namespace quire::tws
