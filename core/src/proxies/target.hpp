#pragma once
// What an outbound connection is for: an IP address, or a host name handed on unresolved
// for the proxy or server at the far end to resolve. The port travels beside it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::proxies {

struct Target {
  enum class Kind : std::uint8_t { Ipv4, Ipv6, Domain };
  Kind kind = Kind::Domain;
  std::array<std::uint8_t, 16> ip{};  // the first 4 bytes for IPv4
  std::string domain;

  static Target ipv4(std::array<std::uint8_t, 4> bytes);
  static Target ipv6(std::array<std::uint8_t, 16> bytes);
  static Target name(std::string domain);
  // An IPv4 or IPv6 address literal (no brackets), or nothing.
  static std::optional<Target> ip_literal(std::string_view text);

  friend bool operator==(const Target&, const Target&) = default;
};

// The domain unchanged, or the address in standard notation (dotted quad; the compressed
// form of RFC 5952 for IPv6, without brackets).
std::string host_of(const Target& target);

// host:port, with the IPv6 address in brackets.
std::string authority_of(const Target& target, std::uint16_t port);

}  // namespace quorl::proxies
