/*
 * Makes connection targets from addresses, names or literal text, and turns them back into the
 * text used for a host or host:port. Addresses are held as bytes in network order, so different
 * spellings of one IPv6 address become the same Target and print the same way.
 */
#include "proxies/target.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

namespace quorl::proxies {

// The other 12 bytes stay zero, so comparing two IPv4 targets comes down to these four.
Target Target::ipv4(std::array<std::uint8_t, 4> bytes) {
  Target t;
  t.kind = Kind::Ipv4;
  std::memcpy(t.ip.data(), bytes.data(), 4);
  return t;
}

Target Target::ipv6(std::array<std::uint8_t, 16> bytes) {
  Target t;
  t.kind = Kind::Ipv6;
  t.ip = bytes;
  return t;
}

Target Target::name(std::string domain) {
  Target t;
  t.kind = Kind::Domain;
  t.domain = std::move(domain);
  return t;
}

std::optional<Target> Target::ip_literal(std::string_view text) {
  // The constant counts the closing NUL, so a text that long or longer cannot be an address.
  if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string z(text);  // NUL-terminated for inet_pton
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, z.c_str(), bytes.data()) == 1) return ipv4({bytes[0], bytes[1], bytes[2], bytes[3]});
  if (::inet_pton(AF_INET6, z.c_str(), bytes.data()) == 1) return ipv6(bytes);
  return std::nullopt;
}

namespace {

// RFC 5952: lower-case hex without leading zeros, the first longest run of two or more zero
// groups as "::", and an IPv4-mapped address with its last 32 bits in dotted quad.
std::string ipv6_text(const std::array<std::uint8_t, 16>& b) {
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strictly longer, so the first of two equal runs wins: 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own ++i adds the last step past the run.
      i += best_len - 1;
      continue;
    }
    // No colon is added right after "::", which already separates.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

}  // namespace

std::string host_of(const Target& target) {
  switch (target.kind) {
    case Target::Kind::Ipv4:
      return fmt::format("{}.{}.{}.{}", target.ip[0], target.ip[1], target.ip[2], target.ip[3]);
    case Target::Kind::Ipv6:
      return ipv6_text(target.ip);
    case Target::Kind::Domain:
      break;
  }
  return target.domain;
}

std::string authority_of(const Target& target, std::uint16_t port) {
  // The brackets keep the port's colon apart from the address's own, as in [::1]:443.
  if (target.kind == Target::Kind::Ipv6) return fmt::format("[{}]:{}", host_of(target), port);
  return fmt::format("{}:{}", host_of(target), port);
}

}  // namespace quorl::proxies
