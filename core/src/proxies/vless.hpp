#pragma once
// VLESS share links (vless://uuid@server:port?query#name) and the request header that
// opens a VLESS connection. Plain VLESS only: TCP or WebSocket, with or without TLS.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxies/target.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::proxies::vless {

struct WsTransport {
  std::string path;  // begins with "/"
  std::string host;  // the Host of the upgrade request
  friend bool operator==(const WsTransport&, const WsTransport&) = default;
};

struct Link {
  std::string name;    // the fragment, decoded; the server when empty
  std::string server;  // host name or IP address (IPv6 without brackets)
  Secret uuid;         // the text before "@", unchanged; checked only when used
  std::string sni;     // empty when the link names none
  std::optional<WsTransport> ws;  // absent for plain TCP
  std::uint16_t port = 0;
  bool tls = false;
  friend bool operator==(const Link&, const Link&) = default;
};

// Reads a link; the first defect in reading order is the error. Besides the checks of
// the format, a server, sni, WebSocket path or host that holds a carriage return, line
// feed or NUL byte is refused (after percent-decoding), so that a link cannot add lines
// to the upgrade request or cut a name short.
Result<Link> parse(std::string_view text);

// "%XX" (either case) becomes its byte, everything else (a lone "%", "+") stays; invalid
// UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view text);

using QueryPair = std::pair<std::string, std::string>;
// key=value with the value decoded (the key is not); without "=" the whole item is the key.
QueryPair query_pair(std::string_view item);
// The non-empty "&"-separated items in order; repeated keys are kept.
std::vector<QueryPair> query_pairs(std::string_view query);

// The values of the hexadecimal digits in order, dashes skipped anywhere.
// Error: "В идентификаторе пользователя лишний знак".
Result<std::vector<std::uint8_t>> uuid_hex(std::string_view text);
// Exactly 32 digits. Error: "Идентификатор пользователя должен быть из 32 знаков".
Result<std::array<std::uint8_t, 16>> uuid_bytes(std::string_view text);

// Version 0, the id, no addons, command 1 (TCP), the port big-endian, then the address
// (1: IPv4, 2: length-prefixed name, 3: IPv6). Error for a name over 255 bytes:
// "Адрес «{}» длиннее, чем позволяет VLESS".
Result<std::string> request(const std::array<std::uint8_t, 16>& id, const Target& target, std::uint16_t port);

}  // namespace quorl::proxies::vless
